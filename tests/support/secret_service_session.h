#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace halvo::test {

// A real Secret Service for one test program: gnome-keyring's secrets component, started on the
// program's private session bus (the test must be registered with DBUS) with its keyring files in a
// temporary folder, and its login keyring created and unlocked with a known password. Register it
// with ::testing::AddGlobalTestEnvironment(new SecretServiceSession) before the tests run.
class SecretServiceSession : public ::testing::Environment {
public:
    static constexpr const char* password = "halvo-test-password";

    void SetUp() override;
    void TearDown() override;

private:
    std::unique_ptr<QTemporaryDir> home_;
    std::unique_ptr<QProcess> daemon_;
};

} // namespace halvo::test
