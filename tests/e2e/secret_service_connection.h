#pragma once

namespace halvo::test {

// libsecret keeps one connection to the Secret Service for the whole process; a test that starts
// a keyring of its own makes the next read connect afresh.
void forgetSecretService();

} // namespace halvo::test
