// Metrics in the Prometheus text exposition format (version 0.0.4), the
// format node_exporter's textfile collector reads: writing a set of metric
// families to a file as one step, and reading one value back from such a
// text. Nothing here knows what the numbers mean.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/system/system.h"
#include "platform/text/error.h"

namespace ferrow::metrics {

// Label names and values, in the order they are written.
using Labels = std::vector<std::pair<std::string, std::string>>;

struct Sample {
  Labels labels;  // written after the labels every sample of the file carries
  double value = 0;
};

// One metric: its name ([a-zA-Z_:][a-zA-Z0-9_:]*), its help text, its type
// ("gauge" or "counter") and its samples.
struct Family {
  std::string name;
  std::string help;
  std::string type = "gauge";
  std::vector<Sample> samples;
};

// The text of the families in order: "# HELP", "# TYPE", then one line per
// sample, name{labels} value, where labels are common followed by the
// sample's own. Label values and help texts are escaped as the format wants
// (backslash, double quote in label values, line feed). Whole numbers are
// written without a fraction; others in the shortest form that reads back
// the same.
std::string Format(const Labels& common, const std::vector<Family>& families);

// The value of the sample of name whose labels are exactly labels (in any
// order), in a text of the format; nullopt when there is none or it does not
// parse. Lines that do not parse are passed over.
std::optional<double> FindValue(std::string_view text, std::string_view name, const Labels& labels);

// Writes Format(common, families) to path as one step through the system
// (System::ReplaceFile, mode 0644 so that a collector running as another
// user reads it): a reader sees the old file or the new one, never a part.
Error WriteFile(System& system, const std::string& path, const Labels& common, const std::vector<Family>& families);

}  // namespace ferrow::metrics
