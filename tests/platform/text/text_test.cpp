#include <gtest/gtest.h>

#include <tuple>

#include "platform/text/ascii.h"
#include "platform/text/base64.h"
#include "platform/text/digest.h"
#include "platform/text/error.h"
#include "platform/text/format.h"
#include "platform/text/quote.h"
#include "platform/text/secrets.h"
#include "platform/text/unicode_space.h"

namespace ferrow {
namespace {

TEST(AsciiTest, TouchesAsciiOnly) {
  EXPECT_EQ(Trim(" \t\r\n\f\vmid dle \t"), "mid dle");
  EXPECT_EQ(Trim("\xc2\xa0x\xc2\xa0"), "\xc2\xa0x\xc2\xa0");  // no-break space is not ASCII
  EXPECT_EQ(Trim("   "), "");
  EXPECT_TRUE(EqualFold("Content-Type", "content-TYPE"));
  EXPECT_FALSE(EqualFold("Content-Type", "Content-Typ"));
  EXPECT_FALSE(EqualFold("\xc3\xa9", "\xc3\x89"));  // é and É differ: bytes beyond ASCII compare exactly
  EXPECT_FALSE(EqualFold("[", "{"));                // 0x5b and 0x7b are not a letter pair
  EXPECT_EQ(ToUpper("vEvent-\xc3\xa9"), "VEVENT-\xc3\xa9");
  EXPECT_EQ(ToLower("GZip@Z"), "gzip@z");
}

TEST(SecretsTest, EveryOccurrenceOfEachSecretIsReplaced) {
  EXPECT_EQ(WithoutSecrets("token ya29.a, again ya29.a; pw hunter2", {"ya29.a", "", "hunter2"}),
            "token xxxxx, again xxxxx; pw xxxxx");
  // A secret inside the replacement is not found again.
  EXPECT_EQ(WithoutSecrets("xxxx", std::vector<std::string>{"x"}), "xxxxxxxxxxxxxxxxxxxx");
  EXPECT_EQ(WithoutSecrets("nothing here", std::vector<std::string>{}), "nothing here");
}

TEST(SecretsTest, CleanedTextHidesSecretsAndEchoedCredentialsAndCutsControls) {
  EXPECT_EQ(CleanedText("401 Unauthorized: password s3cret! in Authorization: Basic YWxpY2U6czNjcmV0IQ== or "
                        "authorization: bearer eyJhbGciOi.J9-_x~+/= end",
                        {"s3cret!"}),
            "401 Unauthorized: password xxxxx in Authorization: Basic xxxxx or authorization: bearer xxxxx end");
  // Line breaks, escapes and C1 controls as one space a run; other UTF-8 stays.
  EXPECT_EQ(CleanedText("a\r\nb\x1b[31mc\x7f\xc2\x9b" "2Jd \xc2\xa0\xc3\xa9", {}), "a b [31mc 2Jd \xc2\xa0\xc3\xa9");
  // The longer of two overlapping secrets is hidden whole when it comes first.
  EXPECT_EQ(CleanedText("al:pw and pw", {"al:pw", "pw"}), "xxxxx and xxxxx");
  EXPECT_EQ(CleanedText("Basic realm", {}), "Basic xxxxx");
  EXPECT_EQ(CleanedText("", {"x"}), "");
}

TEST(Base64Test, BothFormsOfTheOneEncoder) {
  // RFC 4648 section 10, and the bytes that differ between the alphabets.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {":", "Og==", "Og"},
      {"\xff\xfe", "//4=", "__4"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
  };
  for (const auto& [in, standard, url] : cases) {
    EXPECT_EQ(Base64(in), standard) << in;
    EXPECT_EQ(Base64Url(in), url) << in;
  }
  for (char c : std::string_view("azAZ09-._~+/")) EXPECT_TRUE(IsToken68Char(c)) << c;
  for (char c : std::string_view("=\" ,;@[`{\x7f\x80")) EXPECT_FALSE(IsToken68Char(c)) << c;
}

TEST(DigestTest, SixteenHexDigitsTheSameOnEveryRun) {
  EXPECT_EQ(HexDigest(""), "cbf29ce484222325");  // the FNV-1a offset basis
  EXPECT_EQ(HexDigest("a"), "af63dc4c8601ec8c");
  EXPECT_NE(HexDigest("https://h/a.ics"), HexDigest("https://h/b.ics"));
}

TEST(AsciiTest, ClassesAndHexDigits) {
  for (char c : std::string_view("azAZ")) EXPECT_TRUE(IsAlpha(c) && IsAlnum(c)) << c;
  for (char c : std::string_view("09")) EXPECT_TRUE(!IsAlpha(c) && IsAlnum(c)) << c;
  for (char c : std::string_view("@[`{/:-\xc3")) EXPECT_FALSE(IsAlnum(c)) << c;  // the neighbours of the ranges
  EXPECT_EQ(HexValue('0'), 0);
  EXPECT_EQ(HexValue('9'), 9);
  EXPECT_EQ(HexValue('a'), 10);
  EXPECT_EQ(HexValue('F'), 15);
  for (char c : std::string_view("gG/:@`")) EXPECT_TRUE(!IsHexDigit(c) && HexValue(c) == -1) << c;
  EXPECT_TRUE(HasLower("DTSTART;tzid"));
  EXPECT_FALSE(HasLower("DTSTART;TZID=\xc3\xa9"));
}

TEST(AsciiTest, SplitAtEverySeparator) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(SplitAt("a,b,,c", ','), (V{"a", "b", "", "c"}));
  EXPECT_EQ(SplitAt("", ','), (V{""}));
  EXPECT_EQ(SplitAt(",", ','), (V{"", ""}));
  EXPECT_EQ(SplitAt("abc", ' '), (V{"abc"}));
}

TEST(UnicodeSpaceTest, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(TrimUnicodeSpace("\xc2\xa0\xe2\x80\x83 key\xe3\x80\x80"), "key");  // no-break, em and ideographic spaces
  EXPECT_EQ(TrimUnicodeSpace("\xe2\x80\x8bkey"), "\xe2\x80\x8bkey");  // a zero-width space is no white space
  EXPECT_EQ(TrimUnicodeSpace("\xa0key"), "\xa0key");                    // nor is a byte of invalid UTF-8
  EXPECT_EQ(TrimUnicodeSpace(" \t\xe2\x80\xa8"), "");
  EXPECT_TRUE(IsUnicodeSpace(0x85));
  EXPECT_FALSE(IsUnicodeSpace(0x200B));
}

TEST(QuoteTest, EscapesAsMessagesShowThem) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"Work", R"("Work")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
      {"\xff\xfe", R"("\xff\xfe")"},
      {"caf\xc3\xa9 \xe2\x80\xa6", "\"caf\xc3\xa9 \xe2\x80\xa6\""},  // é and … unchanged
      {"\xef\xbb\xbf" "BEGIN", R"("\ufeffBEGIN")"},
      {"\xc2\x85\xc2\xa0", R"("\u0085\u00a0")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"\xe2\x80\x8b", R"("\u200b")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // a surrogate is invalid UTF-8
      {"\xc3", R"("\xc3")"},                  // cut-off sequence
  };
  for (const Case& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

TEST(QuoteTest, ListsAndCharacters) {
  EXPECT_EQ(QuoteList({}), "[]");
  EXPECT_EQ(QuoteList({"Work", "Home"}), R"(["Work" "Home"])");
  EXPECT_EQ(QuoteChar('x'), "'x'");
  EXPECT_EQ(QuoteChar('\''), R"('\'')");
  EXPECT_EQ(QuoteChar('"'), "'\"'");
  EXPECT_EQ(QuoteChar('\n'), R"('\n')");
}

TEST(FormatTest, Verbs) {
  std::vector<std::string> names = {"Home", "Work "};
  EXPECT_EQ(Format("unable to find calendar %q: %q", "work", names),
            R"(unable to find calendar "work": ["Home" "Work "])");
  EXPECT_EQ(Format("…removing: %d of %d at %q", 1, size_t{3}, "/c/a"), R"(…removing: 1 of 3 at "/c/a")");
  EXPECT_EQ(Format("destination errors: %s", Error::Of("a\nb")), "destination errors: a\nb");
  EXPECT_EQ(Format("ical: unexpected character %q after decoding param value", U'x'),
            "ical: unexpected character 'x' after decoding param value");
  EXPECT_EQ(Format("%v %w 100%%", 207, Error::Of("cause")), "207 cause 100%");
  EXPECT_EQ(Format("%q"), "%!q(MISSING)");
}

TEST(ErrorTest, CombineJoinsFailedMembersAndFlattens) {
  EXPECT_TRUE(Error().ok());
  EXPECT_FALSE(Error::Of("").ok());
  EXPECT_TRUE(Error::Combine({}).ok());
  EXPECT_TRUE(Error::Combine({Error(), Error()}).ok());
  EXPECT_EQ(Error::Combine({Error::Of("one")}).text(), "one");
  Error inner = Error::Combine({Error::Of("a"), Error::Of("b")});
  EXPECT_EQ(Error::Combine({inner, Error(), Error::Of("c")}).text(), "a\nb\nc");
}

// A type without a default: a result needs none.
struct Only {
  explicit Only(int v) : v(v) {}
  int v;
};

TEST(ResultTest, HoldsEitherTheValueOrTheError) {
  Result<Only> good = Only(7);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good.value().v, 7);
  EXPECT_TRUE(good.error().ok());
  Result<Only> bad = Error::Of("no");
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "no");
}

TEST(ResultDeathTest, MisuseEndsTheProgram) {
  Result<std::string> bad = Error::Of("no");
  EXPECT_DEATH(static_cast<void>(bad.value()), "programming error: value of a failed result read \\(error: no\\)");
  EXPECT_DEATH(static_cast<void>(Result<std::string>(Error())), "programming error: result made from no error");
}

TEST(Utf8Test, InvalidBytesBecomeReplacementCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\xff" "b\xc3\xa9", "a\xef\xbf\xbd" "b\xc3\xa9"},
      {"", ""},
      {"plain ASCII, kept whole", "plain ASCII, kept whole"},
      {"\xf0\x9f\x8e\x89 between \xe2\x82\xac runs", "\xf0\x9f\x8e\x89 between \xe2\x82\xac runs"},
      {"ends cut \xe2\x82", "ends cut \xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ToValidUtf8(text), want) << ::testing::PrintToString(text);
}

}  // namespace
}  // namespace ferrow

namespace ferrow {
namespace {

TEST(SizeTextTest, BinaryUnitsRoundedDown) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 bytes"},           {1, "1 byte"},          {1023, "1023 bytes"},
      {1024, "1 KiB"},          {1536, "1.5 KiB"},      {uint64_t{1} << 20, "1 MiB"},
      {(uint64_t{1} << 20) - 1, "1023.9 KiB"},          {uint64_t{256} << 20, "256 MiB"},
      {uint64_t{3} << 29, "1.5 GiB"},                   {uint64_t{2} << 40, "2 TiB"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(SizeText(bytes), want) << bytes;
}

TEST(DurationTextTest, HoursMinutesSeconds) {
  using std::chrono::milliseconds;
  const std::pair<long long, const char*> cases[] = {
      {0, "0s"},         {250, "250ms"},     {1000, "1s"},           {1500, "1.5s"},      {60000, "1m0s"},
      {90000, "1m30s"},  {300000, "5m0s"},   {3600000, "1h0m0s"},    {3723040, "1h2m3.04s"}, {-2000, "-2s"},
  };
  for (const auto& [ms, want] : cases) EXPECT_EQ(DurationText(milliseconds(ms)), want) << ms;
}

}  // namespace
}  // namespace ferrow

#include "platform/text/append_within.h"

namespace ferrow {
namespace {

// Storage grows by doubling but never past the limit, whatever the limit.
TEST(AppendWithinTest, StorageNeverPassesTheLimit) {
  for (size_t limit : {size_t{1000}, size_t{65536}, size_t{1} << 20, (size_t{1} << 20) + 1}) {
    for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}}) {
      std::string out;
      while (out.size() + piece <= limit) {
        AppendWithin(out, std::string(piece, 'a'), limit);
        ASSERT_LE(out.capacity(), limit) << limit << " " << piece << " " << out.size();
      }
      EXPECT_EQ(out, std::string(limit / piece * piece, 'a'));
    }
  }
}

}  // namespace
}  // namespace ferrow
