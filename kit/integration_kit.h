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
// iOS files were written; `message` always receives a one-line result. The
// event constants are the bank's events for `assets` (BankEventNames: one
// per variation group, none for library sounds), the bank being built from
// the same list.
bool WriteIntegrationKit(const std::vector<Asset>& assets, const std::string& outDir, const std::string& bankPath,
                         const std::string& templatesDir, std::string& message);

namespace kit {

// Every byte that is not an ASCII letter or digit becomes '_'; a leading
// digit gets a '_' prefix. "" stays "".
std::string ToIdentifier(const std::string& name);

// One event-name constant of the generated code.
struct EventConstant {
  std::string identifier;  // after "SQEvent_"
  std::string name;        // the literal's value: the asset name, exactly
};

// The constants for the bank events of `assets`, in order, one per distinct
// name. Each takes
// ToIdentifier(name) unless an earlier, different name already took it (a-b
// and a_b, or two non-ASCII names of equal length); then "_" and the 8 hex
// digits of the name's FNV-1a hash (its event id) are appended, and "_2",
// "_3", ... should even that be taken. A repeated name gets no second
// constant: the generated files would not compile with two.
std::vector<EventConstant> EventConstants(const std::vector<Asset>& assets);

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
