// The launcher started where no window can be shown: one Czech line that points to qel_sync, status 1,
// instead of Qt's abort with a core dump.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/process.h"

namespace {

using ::testing::EndsWith;
using ::testing::IsEmpty;

const std::string NO_GRAPHICAL_SESSION =
    "qel_launcher: okno potřebuje grafické prostředí (X11 nebo Wayland); v terminálu udělá totéž qel_sync "
    "(viz qel_sync --help).\n";

TEST(NoDisplay, TheLauncherSaysSoInOneLineAndEndsWithStatusOne) {
    const struct {
        const char* name;
        std::vector<std::string> variables; // set for the launcher after the display's are taken away
        bool line_alone;                    // false: Qt's own warnings say first what went wrong
    } cases[] = {
        {"no display named", {}, true},
        {"a display that does not answer", {"DISPLAY=:31999"}, false},
        {"a platform Qt does not have", {"QT_QPA_PLATFORM=no-such-platform"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> command = {"/usr/bin/env"};
        for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
            command.insert(command.end(), {"-u", variable});
        command.insert(command.end(), c.variables.begin(), c.variables.end());
        command.push_back(QEL_LAUNCHER_PATH);
        const ProcessResult result = run_process(command, 60);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_THAT(result.out, IsEmpty());
        if (c.line_alone)
            EXPECT_EQ(result.err, NO_GRAPHICAL_SESSION);
        else
            EXPECT_THAT(result.err, EndsWith("\n" + NO_GRAPHICAL_SESSION));
    }
}

} // namespace
