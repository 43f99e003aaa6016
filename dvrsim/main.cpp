// dvrsim: the simulated recorder and module maker used by tests and the demo.

#include <cstdlib>

#include "dvrsim/commands.h"
#include "dvrsim/record.h"
#include "dvrsim/rpc.h"
#include "dvrsim/serve.h"

int main(int argc, char** argv) {
    // The recorder never takes a module off the PC: the file system's unload at exit leaves it mounted.
    ::setenv("TAPELIFT_RECFS_UNLOAD", "keep", 1);
    CLI::App app{"Simulated recorder and module maker"};
    app.require_subcommand(1);

    // One line per command file.
    tapelift::dvrsim::add_create_command(app);
    tapelift::dvrsim::add_record_command(app);
    tapelift::dvrsim::add_serve_command(app);
    tapelift::dvrsim::add_rpc_command(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::RuntimeError& e) {
        return e.get_exit_code();
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return tapelift::dvrsim::kExitCannotStart;
    }
    return tapelift::dvrsim::kExitDone;
}
