#!/usr/bin/env bash
# DAViCal on Apache (mod_php) with its own configuration file in DIR, and a
# PostgreSQL cluster in DIR. DAViCal reads its settings from ../config/config.php
# of its document root when /etc/davical/config.php is out of its reach (PHP's
# open_basedir keeps it out of /etc), so DIR/davical mirrors the package's
# tree (a copy of the document root, links to the rest) and adds that file. URL: /davical/caldav.php/; calendars
# /davical/caldav.php/alice/work/ and .../home/ (made by MKCALENDAR).
# See lib.sh for the contract.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

server_packages=(davical apache2 libapache2-mod-php php-pgsql postgresql python3 curl)
server_wait=60

server_launch() {
  local port=$1 f
  DAV_URL=http://$DAV_HOST/davical/caldav.php/
  DAV_CAL_WORK=/davical/caldav.php/$DAV_USER/work/
  DAV_CAL_HOME=/davical/caldav.php/$DAV_USER/home/
  postgres_start || return 1
  as_db_user /usr/share/davical/dba/create-database.sh davical "admin-$RANDOM$RANDOM" \
    >>"$DAV_DIR/davical-db.log" 2>&1 || { fail "cannot create the DAViCal database"; return 1; }
  as_db_user psql -qXAt -v ON_ERROR_STOP=1 -d davical >>"$DAV_DIR/davical-db.log" 2>&1 <<SQL || { fail "cannot add $DAV_USER"; return 1; }
INSERT INTO usr (active, email_ok, updated, username, password, fullname, email)
  VALUES (TRUE, current_date, current_date, '$DAV_USER', '**$DAV_PASSWORD', '$DAV_USER', '$DAV_USER@example.net');
INSERT INTO principal (type_id, user_no, displayname, default_privileges)
  SELECT 1, user_no, '$DAV_USER', 0::BIT(24) FROM usr WHERE username = '$DAV_USER';
SQL

  rm -rf "$DAV_DIR/davical"
  mkdir -p "$DAV_DIR/davical/htdocs" "$DAV_DIR/davical/config"
  for f in /usr/share/davical/*; do
    [ "$(basename "$f")" = htdocs ] || ln -s "$f" "$DAV_DIR/davical/"
  done
  # Copied, not linked: PHP looks for ../config from the real folder.
  cp -R /usr/share/davical/htdocs/. "$DAV_DIR/davical/htdocs/"
  cat >"$DAV_DIR/davical/config/config.php" <<PHP
<?php
\$c->db_connect = array(array('dsn' => 'pgsql:dbname=davical;host=$DAV_DIR/pgsock;port=$pg_port', 'dbuser' => 'davical_app'));
\$c->system_name = 'DAViCal';
\$c->admin_email = 'admin@example.net';
\$c->default_locale = 'en_US.UTF-8';
PHP
  chmod -R a+rX "$DAV_DIR/davical"

  local modules=/usr/lib/apache2/modules php_module
  php_module=$(ls "$modules"/libphp*.so | sort -V | tail -n 1)
  cat >"$DAV_DIR/apache.conf" <<CONF
ServerRoot $DAV_DIR
ServerName 127.0.0.1
Listen 127.0.0.1:$port
PidFile $DAV_DIR/apache.pidfile
ErrorLog $DAV_DIR/apache-error.log
LogLevel warn
$( [ "$(id -u)" -eq 0 ] && printf 'User www-data\nGroup www-data\n' )
LoadModule mpm_prefork_module $modules/mod_mpm_prefork.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule mime_module $modules/mod_mime.so
LoadModule dir_module $modules/mod_dir.so
LoadModule alias_module $modules/mod_alias.so
LoadModule setenvif_module $modules/mod_setenvif.so
LoadModule php_module $php_module
StartServers 2
MinSpareServers 1
MaxSpareServers 4
MaxRequestWorkers 8
TypesConfig /etc/mime.types
DocumentRoot $DAV_DIR/davical/htdocs
Alias /davical $DAV_DIR/davical/htdocs
<Directory $DAV_DIR/davical/htdocs>
  Require all granted
  DirectoryIndex index.php
  AcceptPathInfo On
  php_value include_path .:/usr/share/awl/inc:/usr/share/php
  php_flag display_errors off
  # The package's /etc/davical/config.php would win over ours: keep PHP out of /etc.
  php_admin_value open_basedir $DAV_DIR:/usr/share/davical:/usr/share/awl:/usr/share/php:/usr/share/zoneinfo:/tmp
  php_value error_log $DAV_DIR/php-error.log
</Directory>
<FilesMatch "\.php$">
  SetHandler application/x-httpd-php
</FilesMatch>
SetEnvIf Authorization "(.*)" HTTP_AUTHORIZATION=\$1
CONF
  touch "$DAV_DIR/php-error.log"
  [ "$(id -u)" -ne 0 ] || chown www-data: "$DAV_DIR/php-error.log"
  spawn apache /usr/sbin/apache2 -f "$DAV_DIR/apache.conf" -DFOREGROUND
}

server_setup() {
  mkcalendar "$DAV_CAL_WORK" Work && mkcalendar "$DAV_CAL_HOME" Home
}

server_main "$@"
