<?php
// SabreDAV CalDAV server for tests/servers/sabredav.sh, run by PHP's built-in
// web server as its router (php -S 127.0.0.1:PORT server.php). Everything is
// stored in the SQLite file named by FERROW_SABREDAV_DB; one user,
// FERROW_SABREDAV_USER / FERROW_SABREDAV_PASSWORD, with Basic authentication,
// or Digest only (realm "BaikalDAV", as Baïkal ships) when
// FERROW_SABREDAV_AUTH is "digest".
//
// "php server.php init" creates the tables, the user's principal and the
// calendars "Work" and "Home" (collection names work/ and home/).

require_once 'Sabre/autoload.php';

date_default_timezone_set('UTC');
$db = getenv('FERROW_SABREDAV_DB');
$user = getenv('FERROW_SABREDAV_USER');
$pdo = new PDO('sqlite:' . $db);
$pdo->setAttribute(PDO::ATTR_ERRMODE, PDO::ERRMODE_EXCEPTION);

if (PHP_SAPI === 'cli') {
    $pdo->exec(<<<SQL
CREATE TABLE calendarobjects (id integer primary key asc, calendardata blob, uri text,
  calendarid integer, lastmodified integer, etag text, size integer, componenttype text,
  firstoccurence integer, lastoccurence integer);
CREATE TABLE calendars (id integer primary key asc, principaluri text, displayname text, uri text,
  ctag integer, description text, calendarorder integer, calendarcolor text, timezone text,
  components text, transparent bool);
CREATE TABLE principals (id INTEGER PRIMARY KEY ASC, uri TEXT, email TEXT, displayname TEXT,
  vcardurl TEXT, UNIQUE(uri));
CREATE TABLE groupmembers (id INTEGER PRIMARY KEY ASC, principal_id INTEGER, member_id INTEGER,
  UNIQUE(principal_id, member_id));
CREATE TABLE locks (id integer primary key asc, owner text, timeout integer, created integer,
  token text, scope integer, depth integer, uri text);
SQL);
    $principal = $pdo->prepare('INSERT INTO principals (uri, displayname) VALUES (?, ?)');
    foreach (['', '/calendar-proxy-read', '/calendar-proxy-write'] as $suffix) {
        $principal->execute(["principals/$user$suffix", $suffix === '' ? $user : null]);
    }
    $calendar = $pdo->prepare("INSERT INTO calendars (principaluri, displayname, uri, ctag, components, transparent)
                               VALUES (?, ?, ?, 1, 'VEVENT,VTODO', 0)");
    foreach (['Work', 'Home'] as $name) {
        $calendar->execute(["principals/$user", $name, strtolower($name)]);
    }
    exit(0);
}

class FixedUser extends Sabre\DAV\Auth\Backend\AbstractBasic {
    protected function validateUserPass($username, $password) {
        return $username === getenv('FERROW_SABREDAV_USER') &&
               $password === getenv('FERROW_SABREDAV_PASSWORD');
    }
}

class FixedDigestUser extends Sabre\DAV\Auth\Backend\AbstractDigest {
    public function getDigestHash($realm, $username) {
        if ($username !== getenv('FERROW_SABREDAV_USER')) return null;
        return md5($username . ':' . $realm . ':' . getenv('FERROW_SABREDAV_PASSWORD'));
    }
}

$principals = new Sabre\DAVACL\PrincipalBackend\PDO($pdo);
$calendars = new Sabre\CalDAV\Backend\PDO($pdo);
$server = new Sabre\DAV\Server([
    new Sabre\CalDAV\Principal\Collection($principals),
    new Sabre\CalDAV\CalendarRootNode($principals, $calendars),
]);
$server->setBaseUri('/');
if (getenv('FERROW_SABREDAV_AUTH') === 'digest') {
    $server->addPlugin(new Sabre\DAV\Auth\Plugin(new FixedDigestUser(), 'BaikalDAV'));
} else {
    $server->addPlugin(new Sabre\DAV\Auth\Plugin(new FixedUser(), 'SabreDAV'));
}
$server->addPlugin(new Sabre\DAVACL\Plugin());
$server->addPlugin(new Sabre\CalDAV\Plugin());
$server->exec();
