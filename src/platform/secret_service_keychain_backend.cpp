// libsecret (GLib) comes before any Qt header: Qt's "signals" macro breaks GLib's headers.
#include <libsecret/secret.h>

#include "platform/secret_service_keychain_backend.h"

#include "shared/build_settings.h"

namespace halvo {

// Keeps the schema name's bytes next to the schema that points at them, so both live exactly as
// long as the backend.
struct SecretServiceKeychainBackend::Schema {
    QByteArray name;
    SecretSchema schema{};
};

namespace {

// Lets a unique_ptr free a GError on each return path once a call has set one.
struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};

// The attributes of a query, as libsecret takes them. The strings live as long as `storage`.
GHashTable* attributesOf(const KeychainItemQuery& query, QList<QByteArray>& storage)
{
    // The table has no free functions, so releasing it leaves the strings alone. The caller must
    // keep `storage` until its last libsecret call with the table has returned.
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    storage = {query.service.toUtf8(), query.account.toUtf8()};
    g_hash_table_insert(table, const_cast<char*>("service"), storage[0].data());
    g_hash_table_insert(table, const_cast<char*>("account"), storage[1].data());
    if (query.accessGroup) {
        // Growing the list moves the QByteArray objects but not their character buffers, so the
        // two pointers already in the table stay valid.
        storage.append(query.accessGroup->toUtf8());
        // Without a group the attribute is left out altogether, so such a query also matches items
        // that were stored with one.
        g_hash_table_insert(table, const_cast<char*>("access-group"), storage[2].data());
    }
    return table;
}

} // namespace

SecretServiceKeychainBackend::SecretServiceKeychainBackend(const QString& schemaName) : schema_(std::make_unique<Schema>())
{
    schema_->name = schemaName.toUtf8();
    // Points into the buffer of `name`, which must therefore be filled first and not changed
    // afterwards.
    schema_->schema.name = schema_->name.constData();
    // With no flags set, libsecret also matches on the schema name, so items stored under another
    // schema name are not found.
    schema_->schema.flags = SECRET_SCHEMA_NONE;
    schema_->schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema_->schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema_->schema.attributes[2] = {"access-group", SECRET_SCHEMA_ATTRIBUTE_STRING};
    // The entry with a null name ends the attribute list for libsecret.
    schema_->schema.attributes[3] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
}

// Defined here because the unique_ptr can only destroy Schema where the type is complete.
SecretServiceKeychainBackend::~SecretServiceKeychainBackend() = default;

std::shared_ptr<SecretServiceKeychainBackend> SecretServiceKeychainBackend::live()
{
    // Created on the first call and shared from then on, so callers of live() also share one
    // mutex.
    static const auto backend = std::make_shared<SecretServiceKeychainBackend>(BuildSettings::live().bundleIdentifier
                                                                               + QStringLiteral(".GenericPassword"));
    return backend;
}

// Error domains are quarks handed out at run time, not constants, so they are compared with ifs
// while the codes inside a domain can use a switch. A domain that none of the ifs knows ends as
// internalError.
qint32 SecretServiceKeychainBackend::statusOf(quint32 domain, int code)
{
    if (domain == SECRET_ERROR) {
        if (code == SECRET_ERROR_IS_LOCKED)
            return KeychainStatus::locked;
        if (code == SECRET_ERROR_NO_SUCH_OBJECT)
            return KeychainStatus::itemNotFound;
        return KeychainStatus::internalError;
    }
    if (domain == G_DBUS_ERROR) {
        switch (code) {
        // These codes mean that no service answered on the bus or that it could not be started,
        // which callers see as having no backend rather than as a failed operation.
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_FILE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_DISCONNECTED: return KeychainStatus::noBackend;
        case G_DBUS_ERROR_ACCESS_DENIED:
        case G_DBUS_ERROR_AUTH_FAILED: return KeychainStatus::denied;
        case G_DBUS_ERROR_UNKNOWN_OBJECT:
            // The default collection does not exist and the store could not ask to create it.
            return KeychainStatus::locked;
        default: return KeychainStatus::internalError;
        }
    }
    if (domain == G_IO_ERROR) {
        switch (code) {
        // A cancelled call counts as a refusal, the same as missing permission.
        case G_IO_ERROR_CANCELLED:
        case G_IO_ERROR_PERMISSION_DENIED: return KeychainStatus::denied;
        default:
            // No session bus to connect to.
            return KeychainStatus::noBackend;
        }
    }
    return KeychainStatus::internalError;
}

// Expects the caller to hold mutex_. It does not lock by itself because add and update call it
// while holding the lock, and a std::mutex cannot be locked twice by one thread.
KeychainBackend::CopyResult SecretServiceKeychainBackend::lookup(const KeychainItemQuery& query)
{
    QList<QByteArray> storage;
    GHashTable* attributes = attributesOf(query, storage);
    GError* rawError = nullptr;
    // A null result without an error does not tell why there is no value; the search further down
    // decides that.
    SecretValue* value = secret_password_lookupv_binary_sync(&schema_->schema, attributes, nullptr, &rawError);
    if (rawError) {
        g_hash_table_unref(attributes);
        // The owner is set up before the return expression reads the error, and frees it once the
        // result is built.
        std::unique_ptr<GError, ErrorDeleter> error(rawError);
        return {statusOf(error->domain, error->code), std::nullopt};
    }
    if (value) {
        g_hash_table_unref(attributes);
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        // The bytes belong to the SecretValue, so they are copied before it is released. An item
        // with an empty secret still gives success, with empty data.
        QByteArray data = bytes ? QByteArray(bytes, static_cast<qsizetype>(length)) : QByteArray();
        secret_value_unref(value);
        return {KeychainStatus::success, std::move(data)};
    }
    // No value: either no item, or only items that stay locked. A locked item is not "absent".
    GList* items = secret_password_searchv_sync(&schema_->schema, attributes, SECRET_SEARCH_ALL, nullptr, &rawError);
    g_hash_table_unref(attributes);
    if (rawError) {
        std::unique_ptr<GError, ErrorDeleter> error(rawError);
        return {statusOf(error->domain, error->code), std::nullopt};
    }
    const bool any = items != nullptr;
    // Releases the list and the reference held on each item. An empty list is null, which GLib
    // accepts, so `any` has to be taken before this.
    g_list_free_full(items, g_object_unref);
    return {any ? KeychainStatus::locked : KeychainStatus::itemNotFound, std::nullopt};
}

// Writes one item to the default collection. libsecret replaces an item that has the same
// attributes, so add looks for an existing one before calling this. The caller must hold mutex_.
qint32 SecretServiceKeychainBackend::store(const KeychainItemQuery& query, const QByteArray& data)
{
    QList<QByteArray> storage;
    GHashTable* attributes = attributesOf(query, storage);
    // The label is what keyring programs show to the user: account "token" and service "sync" give
    // "token (sync)". It plays no part in finding the item.
    const QByteArray label = (query.account + QStringLiteral(" (") + query.service + QLatin1Char(')')).toUtf8();
    SecretValue* value = secret_value_new(data.constData(), data.size(), "application/octet-stream");
    GError* rawError = nullptr;
    const gboolean stored = secret_password_storev_binary_sync(&schema_->schema, attributes, SECRET_COLLECTION_DEFAULT,
                                                               label.constData(), value, nullptr, &rawError);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    if (rawError) {
        std::unique_ptr<GError, ErrorDeleter> error(rawError);
        return statusOf(error->domain, error->code);
    }
    // A false result without an error still has to reach the caller as a failure.
    return stored ? KeychainStatus::success : KeychainStatus::internalError;
}

KeychainBackend::CopyResult SecretServiceKeychainBackend::copyData(const KeychainItemQuery& query)
{
    std::lock_guard lock(mutex_);
    return lookup(query);
}

// Looks first and stores only when nothing matches, under one lock, so two threads of this process
// cannot both find the item absent. The accessibility argument is not used.
KeychainBackend::AddResult SecretServiceKeychainBackend::add(const KeychainItemQuery& query, const QByteArray& data, const QString&)
{
    std::lock_guard lock(mutex_);
    const CopyResult existing = lookup(query);
    // A locked match also stops the add, since storing could replace an item whose content cannot
    // be read; it is reported as locked and not as a duplicate.
    if (existing.status == KeychainStatus::success || existing.status == KeychainStatus::locked)
        return {existing.status == KeychainStatus::success ? KeychainStatus::duplicateItem : existing.status, std::nullopt};
    if (existing.status != KeychainStatus::itemNotFound)
        return {existing.status, std::nullopt};
    const qint32 status = store(query, data);
    // The group is reported only when the item was really stored.
    return {status, status == KeychainStatus::success ? query.accessGroup : std::nullopt};
}

// Checks through lookup that a readable item exists, then searches again for the item objects
// themselves, because lookup returns only the secret.
qint32 SecretServiceKeychainBackend::update(const KeychainItemQuery& query, const QByteArray& data)
{
    std::lock_guard lock(mutex_);
    const CopyResult existing = lookup(query);
    if (existing.status != KeychainStatus::success)
        return existing.status;
    // Only the secret of every matching item changes; their attributes (the access group among
    // them) and labels stay as they are.
    QList<QByteArray> storage;
    GHashTable* attributes = attributesOf(query, storage);
    GError* rawError = nullptr;
    // The null service makes libsecret use its shared proxy. The flags ask for every match instead
    // of the first one and for locked items to be unlocked.
    GList* items = secret_service_search_sync(nullptr, &schema_->schema, attributes,
                                              static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr,
                                              &rawError);
    g_hash_table_unref(attributes);
    if (rawError) {
        std::unique_ptr<GError, ErrorDeleter> error(rawError);
        return statusOf(error->domain, error->code);
    }
    // Other programs use the same store, so the item may have gone since the lookup; an empty list
    // is then itemNotFound.
    qint32 status = items ? KeychainStatus::success : KeychainStatus::itemNotFound;
    SecretValue* value = secret_value_new(data.constData(), data.size(), "application/octet-stream");
    // Stops at the first failure and returns its status. Items handled before it keep the new
    // secret: if the second of three fails, the first is changed and the third is untouched.
    for (GList* it = items; it && status == KeychainStatus::success; it = it->next) {
        auto* item = static_cast<SecretItem*>(it->data);
        // An item can still be locked after the search asked for unlocking, for instance when the
        // user dismisses the prompt.
        if (secret_item_get_locked(item)) {
            status = KeychainStatus::locked;
            break;
        }
        if (!secret_item_set_secret_sync(item, value, nullptr, &rawError)) {
            std::unique_ptr<GError, ErrorDeleter> error(rawError);
            status = error ? statusOf(error->domain, error->code) : KeychainStatus::internalError;
            // The unique_ptr has taken over the error, so the raw pointer is cleared and cannot be
            // mistaken for a live one.
            rawError = nullptr;
        }
    }
    secret_value_unref(value);
    g_list_free_full(items, g_object_unref);
    return status;
}

// Needs no lookup beforehand: libsecret clears the matching items in one call and tells whether it
// removed anything.
qint32 SecretServiceKeychainBackend::remove(const KeychainItemQuery& query)
{
    std::lock_guard lock(mutex_);
    QList<QByteArray> storage;
    GHashTable* attributes = attributesOf(query, storage);
    GError* rawError = nullptr;
    const gboolean removed = secret_password_clearv_sync(&schema_->schema, attributes, nullptr, &rawError);
    g_hash_table_unref(attributes);
    if (rawError) {
        std::unique_ptr<GError, ErrorDeleter> error(rawError);
        return statusOf(error->domain, error->code);
    }
    return removed ? KeychainStatus::success : KeychainStatus::itemNotFound;
}

} // namespace halvo
