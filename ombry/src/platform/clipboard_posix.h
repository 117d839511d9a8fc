// Putting text on the desktop clipboard.
//
// On Linux there is no clipboard service to call directly; the text is handed
// to the desktop's clipboard helper (wl-copy under Wayland, xclip or xsel
// under X11), started without a shell with the text on its standard input.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace ombry::platform {

// The failure texts, kept the same on every platform.
inline constexpr std::string_view kOpenClipboardFailed = "OpenClipboard failed";
inline constexpr std::string_view kSetClipboardDataFailed = "SetClipboardData failed";

// Puts `text` on the clipboard unchanged (line feeds and NUL bytes included).
// Without a display or a helper the clipboard cannot be opened
// ("OpenClipboard failed"); a helper that cannot take the text or exits with
// a failure status gives "SetClipboardData failed".
std::expected<void, std::string> copy_to_clipboard(std::string_view text);

}  // namespace ombry::platform
