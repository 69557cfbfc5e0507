#pragma once

#include <string>

// Texts written into a web page, each made safe for the place it goes,
// whatever bytes a file name holds: quotes, '<', "</script>", backslashes,
// '%', '#', '?', brackets, any UTF-8, invalid UTF-8.

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or
// values above U+10FFFF).
bool IsUtf8(const std::string& text);

// `text` with every byte that does not start a well-formed UTF-8 sequence
// replaced by U+FFFD: a name that may stand where only UTF-8 is taken.
std::string Utf8Text(const std::string& text);

// A relative URL for the relative file path `path` ('/' between folders):
// every byte but letters, digits, "-._~" and '/' percent-encoded, so the
// browser finds exactly the file of that name. Pure ASCII.
std::string UrlOfPath(const std::string& path);

// Text for an HTML element or a quoted attribute value: '&', '<', '>', '"'
// and '\'' as character references; invalid UTF-8 becomes U+FFFD.
std::string HtmlText(const std::string& text);

// A double-quoted JavaScript string literal holding `text` (read as UTF-8,
// invalid sequences becoming U+FFFD), written in printable ASCII only, with
// '<', '>' and '&' as escapes too: it can stand inside an HTML <script>
// element without ending it.
std::string JsString(const std::string& text);
