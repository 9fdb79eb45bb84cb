/*
 * Puts text on the application's clipboard in three ways that share place(): plain, with the
 * clipboard cleared first, and marked as secret. Each write hands over a new QMimeData object,
 * where the secret mark is a second type beside the text.
 */
#include "platform/pasteboard.h"

#include "shared/unimplemented.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace halvo {

namespace {

void place(const QString& text, bool concealed)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    auto* data = new QMimeData;
    data->setText(text);
    if (concealed)
        data->setData(QString::fromLatin1(Pasteboard::concealedType), QByteArrayLiteral("secret"));
    // The clipboard takes ownership of data, so it is not deleted here; the null check above comes
    // before the allocation for that reason.
    clipboard->setMimeData(data, QClipboard::Clipboard);
}

} // namespace

Pasteboard Pasteboard::liveValue()
{
    return Pasteboard{
        [](const QString& text) { place(text, false); },
        [](const QString& text) {
            if (QClipboard* clipboard = QGuiApplication::clipboard())
                clipboard->clear(QClipboard::Clipboard);
            place(text, false);
        },
        [](const QString& text) { place(text, true); },
    };
}

Pasteboard Pasteboard::placeholder()
{
    return Pasteboard{
        unimplemented<void(const QString&)>("Pasteboard", "copy"),
        unimplemented<void(const QString&)>("Pasteboard", "copyUniversal"),
        unimplemented<void(const QString&)>("Pasteboard", "copyConcealed"),
    };
}

} // namespace halvo
