// check: a read-only report of the module, as fsck -n gives one. The module is bound, never mounted, so
// nothing the mount would repair is touched.

#include <memory>
#include <string>

#include "cli/commands.h"
#include "tapelift/engine/module_check.h"

namespace tapelift::cli {
namespace {

struct CheckOptions {
    bool json = false;
};

void check_module(CliContext& ctx, const CheckOptions& options) {
    ctx.bind();
    std::optional<nlohmann::ordered_json> report = engine::run_module_check(ctx.calls());
    if (!report) {
        throw CliError(kExitCannotStart, "The file system could not check the module.");
    }
    if (options.json) {
        ctx.print(report->dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
    } else {
        std::string text;
        for (const std::string& line : engine::check_report_lines(*report)) {
            text += line + "\n";
        }
        ctx.print(text);
    }
    ctx.exit_code = engine::check_report_clean(*report) ? kExitDone : kExitItemFailed;
}

}  // namespace

void add_check_commands(CLI::App& app, CliContext& ctx) {
    auto options = std::make_shared<CheckOptions>();
    CLI::App* check =
        app.add_subcommand("check", "Check the module's tables and indexes without changing it");
    check->add_flag("--json", options->json, "Print one JSON object");
    check->callback([&ctx, options] { check_module(ctx, *options); });
}

}  // namespace tapelift::cli
