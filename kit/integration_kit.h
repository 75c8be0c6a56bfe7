// Integration kit writer: the folder of source files a game team adds to
// its app next to the bank — an Objective-C facade for iOS (header with one
// event-name constant per asset, Objective-C++ implementation forwarding to
// Sonorquill::Engine), a bilingual README, the Android files made from the
// templates in <templatesDir>/android, and a copy of the bank.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "library/asset.h"

namespace sqed {

// Writes the kit into `outDir` (created when missing). True when the three
// iOS files were written; `message` always receives a one-line result.
bool WriteIntegrationKit(const std::vector<Asset>& assets, const std::string& outDir, const std::string& bankPath,
                         const std::string& templatesDir, std::string& message);

namespace kit {

// Every byte that is not an ASCII letter or digit becomes '_'; a leading
// digit gets a '_' prefix. "" stays "".
std::string ToIdentifier(const std::string& name);

// Writes (truncating) `text` to `file`; true when the stream had no error.
bool WriteFile(const std::filesystem::path& file, const std::string& text);

// The characters between the quotes of a string literal whose value is
// `value`, escaped so that no name can end the literal or inject code.
// Objective-C: \\ \" control characters, and "??" (trigraphs).
std::string ObjcStringBody(const std::string& value);
// Kotlin: \\ \" \$ and control characters.
std::string KotlinStringBody(const std::string& value);

}  // namespace kit
}  // namespace sqed
