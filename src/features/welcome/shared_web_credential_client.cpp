/*
 * Builds the client that saves or removes the account key in a password store. The factory turns
 * one store into four operations that differ in the store call and in the log texts they use. Each
 * operation copies its arguments into a job for the global thread pool, so the caller neither
 * waits nor learns the result; the job logs success or the error code and then calls onDone, if
 * there is one.
 */
#include "features/welcome/shared_web_credential_client.h"

#include "shared/build_settings.h"
#include "shared/halvo_log.h"
#include "shared/unimplemented.h"

#include <QThreadPool>

namespace halvo {

namespace {

struct Texts {
    const char* area;
    const char* success;
    const char* failure; // %1: the store's error code
};

const Texts offerTexts{"welcome", "save-key: saved to Passwords", "save-key: not saved to Passwords, code=%1"};
const Texts updateTexts{"settings", "change key: new key saved to Passwords",
                        "change key: new key not saved to Passwords, code=%1"};
const Texts afterLoginTexts{"welcome", "login: key saved to Passwords", "login: key not saved to Passwords, code=%1"};
const Texts removeTexts{"settings", "delete account: Passwords entry removed or none saved",
                        "delete account: Passwords entry not removed, code=%1"};

// The store may block (a prompt, an unlock): the call runs on a worker and only logs its end.
void start(std::function<int()> call, const Texts& texts, const std::function<void()>& onDone)
{
    // The job owns copies of everything it uses, since it runs after this function has returned.
    // onDone is called on the worker thread, not on the caller's.
    QThreadPool::globalInstance()->start([call = std::move(call), texts, onDone] {
        const int code = call();
        const auto& category = HalvoLog::category(texts.area);
        // Zero is the store's success code; another code goes into the failure text, so 5 ends the
        // line with "code=5".
        if (code == 0)
            HalvoLog::notice(category, QString::fromUtf8(texts.success));
        else
            HalvoLog::notice(category, QString::fromUtf8(texts.failure).arg(code));
        if (onDone)
            onDone();
    });
}

} // namespace

SharedWebCredentialClient SharedWebCredentialClient::over(std::shared_ptr<WebCredentialStore> store, QString domain,
                                                          std::function<void()> onDone)
{
    auto saver = [store, domain, onDone](const Texts& texts) {
        // Texts is held by reference, which requires an object that outlives the client; the ones
        // passed below are namespace constants. The shared pointer keeps the store alive until the
        // last pending job is done.
        return [store, domain, onDone, &texts](const QString& account, const QString& key) {
            start([store, domain, account, key] { return store->save(domain, account, key); }, texts, onDone);
        };
    };
    SharedWebCredentialClient c;
    c.offer = saver(offerTexts);
    c.update = saver(updateTexts);
    c.updateAfterLogin = saver(afterLoginTexts);
    c.remove = [store, domain, onDone](const QString& account) {
        start([store, domain, account] { return store->remove(domain, account); }, removeTexts, onDone);
    };
    return c;
}

SharedWebCredentialClient SharedWebCredentialClient::liveValue()
{
    return over(SecretServiceWebCredentialStore::live(), BuildSettings::live().webDomain);
}

SharedWebCredentialClient SharedWebCredentialClient::placeholder()
{
    return {
        unimplemented<void(const QString&, const QString&)>("SharedWebCredentialClient", "offer"),
        unimplemented<void(const QString&, const QString&)>("SharedWebCredentialClient", "update"),
        unimplemented<void(const QString&, const QString&)>("SharedWebCredentialClient", "updateAfterLogin"),
        unimplemented<void(const QString&)>("SharedWebCredentialClient", "remove"),
    };
}

} // namespace halvo
