/*
 * Builds requests and looks up headers in an ordered list of name and value pairs; setting and
 * reading share one comparison that ignores case.
 */
#include "services/networking/url_request.h"

namespace halvo {

namespace {

bool sameName(const QByteArray& a, const QByteArray& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The first match wins, so when a response repeats a header its later values are not seen here.
std::optional<QByteArray> headerValue(const HTTPHeaders& headers, const QByteArray& field)
{
    for (const auto& [name, value] : headers)
        if (sameName(name, field))
            return value;
    return std::nullopt;
}

} // namespace

void URLRequest::setValue(const QByteArray& value, const QByteArray& field)
{
    // Every entry of that name goes before the new one is appended: setting "accept" after
    // "Accept" leaves one entry, last in the list and spelled "accept".
    headers.removeIf([&](const auto& h) { return sameName(h.first, field); });
    headers.append({field, value});
}

std::optional<QByteArray> URLRequest::value(const QByteArray& field) const
{
    return headerValue(headers, field);
}

URLRequest URLRequest::api(const QUrl& url, const QByteArray& method, const std::optional<QByteArray>& jsonBody)
{
    URLRequest r;
    r.url = url;
    r.httpMethod = method;
    r.timeoutInterval = std::chrono::seconds(15);
    r.setValue("application/json", "Accept");
    // Presence decides, not content: an empty body that is given still sets Content-Type.
    if (jsonBody) {
        r.setValue("application/json", "Content-Type");
        r.httpBody = *jsonBody;
    }
    return r;
}

std::optional<QByteArray> HTTPURLResponse::value(const QByteArray& field) const
{
    return headerValue(headers, field);
}

} // namespace halvo
