#pragma once
// The editor's few direct uses of the desktop: the application icon, a
// folder chooser and opening a web address. All of them swallow failures.
// Main thread only; the folder chooser blocks until its dialog closes.

#include <string>

// Loads the PNG at `pngPath` and, when it loads, makes it the application's
// icon. A file that does not load changes nothing and reports nothing.
void SqSetMacDockIcon(const char* pngPath);

namespace sqed {

// Asks the user for a folder; returns its path (UTF-8), or "" when the user
// cancels or no chooser is available.
std::string OsPickFolder();

// Opens `url` with the desktop's default handler. Text that is not a valid
// URL is ignored; there is no result.
void OsOpenUrl(const std::string& url);

// True for an absolute URL: a scheme, ':', and only characters a URL may
// hold ('%' only as a two-digit escape, at most one '#'). OsOpenUrl ignores
// anything else.
bool IsValidUrl(const std::string& url);

}  // namespace sqed
