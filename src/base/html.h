// HTML text escaping shared by every writer that produces HTML.
#pragma once

#include <string>
#include <string_view>

// Replaces "&", then "<", then ">" by their character entities; nothing else changes.
void appendEscapedHTML(std::string& out, std::string_view text);
std::string escapeHTML(std::string_view text);
