/*
 * Sorts the store's text into a URI, a key=value string or an SQLite path, tried in that order,
 * and fills two forms of it: target, which keeps the password for the connection, and shown, which
 * has the mask in its place. The URI and key=value parsers also collect the password in secrets,
 * as written and decoded, for Redact to strike from other text. Neither of them reports an error;
 * a malformed connection string passes on unchanged in target.
 */
#include "record/StoreText.h"

#include <cctype>
#include <cstring>

namespace record {

namespace {

const char* const MASK = "***";

// libpq's keywords that can start a key=value string; a path that looks like one is
// given as sqlite:PATH.
const char* const CONNINFO_KEYWORDS[] = {
    "host",
    "hostaddr",
    "port",
    "dbname",
    "user",
    "password",
    "passfile",
    "service",
    "sslmode",
    "options",
    "sslcert",
    "sslkey",
    "sslrootcert",
    "application_name",
    "connect_timeout",
    "target_session_attrs",
    "channel_binding",
    "gssencmode",
    "krbsrvname",
    "requiressl",
};

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Looks at the first word only. "host = db" gives the key host with = after it and is a connection
// string; "data/run=1.db" stops at the slash, finds no = there and stays a path, as does
// "run=1.db", whose key is not in the list.
bool IsConninfo(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  std::size_t end = i;
  while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
    ++end;
  const std::string key = text.substr(i, end - i);
  while (end < text.size() && std::isspace(static_cast<unsigned char>(text[end]))) ++end;
  if (end >= text.size() || text[end] != '=') return false;
  for (const char* known : CONNINFO_KEYWORDS)
    if (key == known) return true;
  return false;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A % without two hex digits after it is copied as it stands: "p%40ss" becomes "p@ss", while "50%"
// stays "50%".
std::string PercentDecoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The decoded form is added only where it differs, so a password without escapes gives one entry
// and an empty one gives none.
void AddSecret(StoreText& parsed, const std::string& raw, const std::string& decoded) {
  if (!raw.empty()) parsed.secrets.push_back(raw);
  if (!decoded.empty() && decoded != raw) parsed.secrets.push_back(decoded);
}

// scheme://[user[:password]@]hosts[/dbname][?key=value&...]
void ParseUri(const std::string& text, StoreText& parsed) {
  // The caller has already matched the scheme with its "://", so the search cannot fail.
  const std::size_t authority = text.find("://") + 3;
  std::size_t authorityEnd = text.find_first_of("/?", authority);
  if (authorityEnd == std::string::npos) authorityEnd = text.size();
  std::string shown = text.substr(0, authority);
  // The last @ before the path or query ends the user part: in u:a@b@host the password is a@b, and
  // neither half of it reaches shown.
  const std::size_t at = text.rfind('@', authorityEnd - 1);
  std::size_t hostStart = authority;
  if (at != std::string::npos && at >= authority && at < authorityEnd) {
    const std::string userinfo = text.substr(authority, at - authority);
    const std::size_t colon = userinfo.find(':');
    if (colon != std::string::npos) {
      const std::string password = userinfo.substr(colon + 1);
      AddSecret(parsed, password, PercentDecoded(password));
      shown += userinfo.substr(0, colon) + ":" + MASK + "@";
    } else {
      shown += userinfo + "@";
    }
    hostStart = at + 1;
  }
  const std::size_t query = text.find('?', authorityEnd);
  shown += text.substr(hostStart, (query == std::string::npos ? text.size() : query) - hostStart);
  if (query != std::string::npos) {
    shown += "?";
    std::size_t start = query + 1;
    // start equals the size after a bare ? or a trailing &; the empty last pair then goes through
    // once and the break ends the loop.
    while (start <= text.size()) {
      std::size_t end = text.find('&', start);
      if (end == std::string::npos) end = text.size();
      const std::string pair = text.substr(start, end - start);
      const std::size_t equals = pair.find('=');
      // Decoded before the comparison, so pass%77ord is taken for password too; shown keeps the
      // key as it was written.
      const std::string key = PercentDecoded(pair.substr(0, equals));
      if (key == "password" && equals != std::string::npos) {
        const std::string value = pair.substr(equals + 1);
        AddSecret(parsed, value, PercentDecoded(value));
        shown += pair.substr(0, equals + 1) + MASK;
      } else {
        shown += pair;
      }
      if (end == text.size()) break;
      shown += "&";
      start = end + 1;
    }
  }
  parsed.shown = shown;
}

// key = value pairs; a value is a word or '...' with \' and \\ inside.
void ParseConninfo(const std::string& text, StoreText& parsed) {
  auto blank = [&text](std::size_t i) { return std::isspace(static_cast<unsigned char>(text[i])) != 0; };
  std::string shown;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && blank(i)) shown += text[i++];
    if (i >= text.size()) break;
    const std::size_t keyStart = i;
    while (i < text.size() && text[i] != '=' && !blank(i)) ++i;
    const std::string key = text.substr(keyStart, i - keyStart);
    shown += key;
    while (i < text.size() && blank(i)) shown += text[i++];
    if (i >= text.size() || text[i] != '=') continue;  // libpq refuses it, and says why
    shown += text[i++];
    while (i < text.size() && blank(i)) shown += text[i++];
    std::string raw, value;
    const bool quoted = i < text.size() && text[i] == '\'';
    if (quoted) raw += text[i++];
    // raw keeps the quotes and backslashes, value drops them: 'a\'b' gives the value a'b. The
    // character after a backslash is taken in the same round, so an escaped quote or blank does
    // not end the value.
    while (i < text.size() && (quoted ? text[i] != '\'' : !blank(i))) {
      if (text[i] == '\\' && i + 1 < text.size()) raw += text[i++];
      value += text[i];
      raw += text[i++];
    }
    if (quoted && i < text.size()) raw += text[i++];
    if (key == "password") {
      AddSecret(parsed, raw, value);
      shown += MASK;
    } else {
      shown += raw;
    }
  }
  parsed.shown = shown;
}

}  // namespace

bool ParseStoreText(const std::string& text, StoreText& parsed, std::string& error) {
  parsed = StoreText();
  if (StartsWith(text, "postgresql://") || StartsWith(text, "postgres://")) {
    parsed.kind = StoreKind::Postgres;
    parsed.target = text;
    ParseUri(text, parsed);
    return true;
  }
  if (IsConninfo(text)) {
    parsed.kind = StoreKind::Postgres;
    parsed.target = text;
    ParseConninfo(text, parsed);
    return true;
  }
  parsed.kind = StoreKind::Sqlite;
  parsed.target = StartsWith(text, "sqlite:") ? text.substr(7) : text;
  parsed.shown = "sqlite:" + parsed.target;
  if (parsed.target.empty()) {
    error = "--record: no store given (sqlite:PATH, a path, postgresql://... or key=value)";
    return false;
  }
  return true;
}

std::string Redact(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    // The search goes on behind the three characters of the mask; a secret such as * would
    // otherwise be found in the mask again without end.
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
      text.replace(at, secret.size(), MASK);
  }
  return text;
}

}  // namespace record
