#pragma once
// Interface texts by key. Every text the editor draws is looked up here at
// the moment it is drawn; the texts come from one JSON file per language in
// the language folder ("en.json", "ja.json", ...).
//
// Keys beginning with "FMT_" or ending in "_FMT" hold printf formats; each
// language must keep the argument order and conversions of the English text.
// Arguments, in order (s const char*, d int, u unsigned (32-bit),
// llu unsigned long long (64-bit counts), f double):
//   FMT_IOPROF f f d f s      FMT_VOICES u        FMT_MASTER f
//   FMT_DROPPED u llu         DEDUPE_DONE_FMT d   FMT_ASSETS llu f
//   VAR_GROUPED_FMT s d       VERIFY_OK_FMT f     VERIFY_FIXED_FMT f f
//   CTX_REMOVED_FMT llu       FMT_VAR_MEMBER s    LBL_LUFS_FMT f
//   LUFS_DONE_FMT f f         FMT_RENDERED f f    FMT_SEL_MS f f f
//   FMT_PLAYPOS f             GP_ASSIGNED_FMT s s GP_UNASSIGNED_FMT s
//   GP_RESTORED_FMT s         GP_ADOPTED_FMT d d  GP_SUMMARY_FMT d d d d
//   GP_XCODE_FMT s            GP_BANK_FMT s d u u (name, events, rate, version)
//   GP_MISSING_FMT d          GP_UNBUILT_FMT d    GP_CODEONLY_FMT d
//   GP_TIP_BUS_FMT s          GP_TIP_LOOP_FMT f   GP_TIP_RTPC_FMT s
//   SK_ASSIGNED_FMT s         SK_ASSIGN_DONE_FMT d d  SK_ASSIGN_GAP_FMT d d
//   SK_BATCH_DONE_FMT d s     SK_CAND_FMT u d f   SK_TAKE_FMT u
//   SK_EXPORTED_FMT s         VAR_HEAD_FMT s      IMPORT_FAILED_FMT d d d s
// Pass 64-bit counts as unsigned long long, and plain texts (every other
// key) through "%s" or an unformatted call: they are not formats.

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sqed {

class I18n {
public:
    // Language code -> (key -> text).
    std::map<std::string, std::map<std::string, std::string>> tables;
    // (code, display name) of every loaded language, in display order:
    // "en", "ja", then the other codes in byte order.
    std::vector<std::pair<std::string, std::string>> languages;
    // Code of the current language.
    std::string current = "en";

    // Discards every table and reloads from the files directly in `dir`.
    // True when an "en" table was loaded. `current` is left as it is.
    bool LoadDir(const std::string& dir);

    // Selects `code` when a table for it is loaded, otherwise "en".
    void SetLanguage(const std::string& code);

    // Text of `key` in the current language, else in English, else `key`
    // itself. The pointer stays valid until the next LoadDir.
    const char* T(const char* key) const;
};

}  // namespace sqed
