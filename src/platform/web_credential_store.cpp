// libsecret (GLib) comes before any Qt header: Qt's "signals" macro breaks GLib's headers.
#include <libsecret/secret.h>

#include "platform/web_credential_store.h"

#include "shared/build_settings.h"

namespace halvo {

struct SecretServiceWebCredentialStore::Schema {
    QByteArray name;
    SecretSchema schema{};
};

namespace {

// A GError's code, or -1 for a failure that came without one; the error is freed.
int codeOf(GError* error)
{
    if (!error)
        return -1;
    const int code = error->code == 0 ? -1 : error->code;
    g_error_free(error);
    return code;
}

} // namespace

SecretServiceWebCredentialStore::SecretServiceWebCredentialStore(QString schemaName) : schema_(std::make_unique<Schema>())
{
    schema_->name = schemaName.toUtf8();
    schema_->schema.name = schema_->name.constData();
    schema_->schema.flags = SECRET_SCHEMA_NONE;
    schema_->schema.attributes[0] = {"domain", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema_->schema.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema_->schema.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
}

SecretServiceWebCredentialStore::~SecretServiceWebCredentialStore() = default;

std::shared_ptr<SecretServiceWebCredentialStore> SecretServiceWebCredentialStore::live()
{
    static const auto store = std::make_shared<SecretServiceWebCredentialStore>(BuildSettings::live().bundleIdentifier
                                                                                + QStringLiteral(".WebCredential"));
    return store;
}

int SecretServiceWebCredentialStore::save(const QString& domain, const QString& user, const QString& password)
{
    const QByteArray d = domain.toUtf8(), u = user.toUtf8(), p = password.toUtf8();
    GError* error = nullptr;
    // Same attributes replace the saved item's secret: one entry per user name.
    const gboolean stored = secret_password_store_sync(&schema_->schema, SECRET_COLLECTION_DEFAULT, d.constData(), p.constData(),
                                                       nullptr, &error, "domain", d.constData(), "user", u.constData(), nullptr);
    return stored ? 0 : codeOf(error);
}

int SecretServiceWebCredentialStore::remove(const QString& domain, const QString& user)
{
    const QByteArray d = domain.toUtf8(), u = user.toUtf8();
    GError* error = nullptr;
    secret_password_clear_sync(&schema_->schema, nullptr, &error, "domain", d.constData(), "user", u.constData(), nullptr);
    // Nothing to clear is no failure.
    return error ? codeOf(error) : 0;
}

std::optional<QString> SecretServiceWebCredentialStore::lookup(const QString& domain, const QString& user)
{
    const QByteArray d = domain.toUtf8(), u = user.toUtf8();
    GError* error = nullptr;
    gchar* password = secret_password_lookup_sync(&schema_->schema, nullptr, &error, "domain", d.constData(), "user", u.constData(),
                                                  nullptr);
    if (error)
        g_error_free(error);
    if (!password)
        return std::nullopt;
    QString result = QString::fromUtf8(password);
    secret_password_free(password);
    return result;
}

} // namespace halvo
