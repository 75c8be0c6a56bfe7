// The status bar's file actions: build the bank, export its description,
// write the integration kit, and the feedback link. Each works on the list
// currently shown (results) and reports on the status line. Output files go
// to the working folder the editor started in (Frame restores it).
#include "editor/editor_app.h"

#include "bank/bank_builder.h"
#include "bank/bank_description.h"
#include "bank/bank_output_path.h"
#include "editor/platform.h"
#include "kit/integration_kit.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

#ifndef SQ_FEEDBACK_URL
#define SQ_FEEDBACK_URL "https://sonorquill.example.org/feedback"
#endif

namespace sqed {

namespace {

std::string InWorkFolder(const char* name) {
    std::error_code ec;
    const fs::path p = fs::absolute(name, ec);
    return ec ? std::string(name) : p.string();
}

// An "events" member that holds something: not null, and not an empty
// object or array.
bool HasEvents(const nlohmann::json& doc) {
    if (!doc.is_object()) return false;
    const auto it = doc.find("events");
    if (it == doc.end() || it->is_null()) return false;
    if ((it->is_array() || it->is_object()) && it->empty()) return false;
    return true;
}

} // namespace

bool EditorApp::BuildSqbTo(const std::string& outPath, const std::vector<Asset>& assets) {
    std::string refusal;
    const nlohmann::json doc = BuildBankJsonObject(db, assets, refusal);
    if (!refusal.empty()) {
        status = "build failed: " + refusal;
        return false;
    }
    if (!HasEvents(doc)) {
        status = i18n.T("BUILD_NO_EVENTS");
        return false;
    }
    if (!CheckBankOutputPath(db, outPath, refusal)) {
        status = "build failed: " + refusal;
        return false;
    }
    std::error_code ec;
    const fs::path base = fs::current_path(ec);
    std::string report;
    if (!sqbank::BuildBank(doc, base, outPath, report)) {
        while (!report.empty() && (report.back() == '\n' || report.back() == '\r')) report.pop_back();
        status = "build failed: " + report;
        return false;
    }
    ReportSuccess(report.substr(0, report.find('\n')));
    return true;
}

bool EditorApp::BuildSqb() { return BuildSqbTo(InWorkFolder("sq_bank_export.sqb"), library.results); }

void EditorApp::ExportBankDescription() {
    std::string message;
    if (ExportBankJson(db, library.results, InWorkFolder("sq_bank_export.json"), message))
        ReportSuccess(message);
    else
        ReportFailure(message);
}

void EditorApp::WriteKit() {
    if (library.results.empty()) return;
    std::string message;
    if (WriteIntegrationKit(library.results, InWorkFolder("sq_integration_kit"), InWorkFolder("sq_bank_export.sqb"),
                            templatesDir, message))
        ReportSuccess(message);
    else
        ReportFailure(message);
}

void EditorApp::OpenFeedback() { OsOpenUrl(SQ_FEEDBACK_URL); }

} // namespace sqed
