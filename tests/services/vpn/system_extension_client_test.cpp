/*
 * Drives runSystemExtensionActivation with a scripted activator that calls the callbacks
 * synchronously, inside submit. Each script plays one sequence of callbacks, and the test checks
 * the result or failure that comes out. Order inside a script matters: the first deciding callback
 * settles the answer, while replacing only returns an action and settles nothing.
 */
#include "services/vpn/system_extension_client.h"

#include "services/networking/run_task.h"
#include "shared/halvo_log.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace halvo {
namespace {

using Callbacks = ExtensionActivator::Callbacks;
using Version = ExtensionActivator::Version;

// An activator whose callbacks the script drives, in order, right at the submit.
ExtensionActivator scripted(std::function<void(Callbacks&)> script)
{
    // The script gets a reference to the lambda's own parameter, so it must make its calls before
    // it returns.
    return {.submit = [script](const QString&, Callbacks callbacks) { script(callbacks); }};
}

const ExtensionActivator::Failure cancelled{QString::fromLatin1(ExtensionActivator::cancelledDomain),
                                            ExtensionActivator::cancelledCode};

TEST(SystemExtensionActivationTest, AnswersFromTheFirstDecidingCallback)
{
    LogCapture capture;
    const auto run = [](std::function<void(Callbacks&)> script) {
        return test::run(runSystemExtensionActivation(QStringLiteral("x.tunnel"), scripted(std::move(script))));
    };
    EXPECT_EQ(run([](Callbacks& c) { c.finished(0); }), SystemExtensionActivationResult::completed);
    EXPECT_EQ(run([](Callbacks& c) { c.finished(1); }), SystemExtensionActivationResult::willCompleteAfterReboot);
    // Of the values tried, only 1 means a reboot is pending; 7 counts as completed like 0.
    EXPECT_EQ(run([](Callbacks& c) { c.finished(7); }), SystemExtensionActivationResult::completed);
    // The same version installed: the request is cancelled, which counts as done.
    EXPECT_EQ(run([](Callbacks& c) {
                  EXPECT_EQ(c.replacing({"5", "1.0"}, {"5", "1.0"}), ExtensionActivator::ReplacementAction::cancel);
                  // This failure counts as done only because replacing answered cancel just before
                  // it.
                  c.failed(cancelled);
              }),
              SystemExtensionActivationResult::completed);
    EXPECT_TRUE(capture.contains(
        QStringLiteral("vpn: sysext activation — completed (same version already installed, OSSystemExtensionErrorDomain 11)")));
    // Approval first: a later finish only logs.
    EXPECT_EQ(run([](Callbacks& c) {
                  c.needsApproval();
                  c.finished(0);
              }),
              SystemExtensionActivationResult::awaitingApproval);
}

TEST(SystemExtensionActivationTest, VersionsThatDifferAreReplaced)
{
    test::run(runSystemExtensionActivation(
        QStringLiteral("x"), scripted([](Callbacks& c) {
            // A difference in either half of the version is enough: first the second string
            // changes, then the first one.
            EXPECT_EQ(c.replacing({"5", "1.0"}, {"5", "1.1"}), ExtensionActivator::ReplacementAction::replace);
            EXPECT_EQ(c.replacing({"5", "1.0"}, {"6", "1.0"}), ExtensionActivator::ReplacementAction::replace);
            c.finished(0);
        })));
}

TEST(SystemExtensionActivationTest, ACancelItDidNotAskForIsAFailure)
{
    try {
        test::run(runSystemExtensionActivation(QStringLiteral("x"), scripted([](Callbacks& c) {
                                                   // No replacing call came first, so the client chose
                                                   // no cancel and the failure is thrown. The finish
                                                   // after it can't turn it into a success.
                                                   c.failed(cancelled);
                                                   c.finished(0); // only logs
                                               })));
        ADD_FAILURE() << "no failure";
    } catch (const SystemExtensionActivationFailure& e) {
        EXPECT_EQ(e.failure.code, 11);
    }
}

} // namespace
} // namespace halvo
