#pragma once

#include <QJSEngine>
#include <QtQmlIntegration>

class QQmlEngine;

// In a class with `static Type& instance()`: QML's singleton `Type` is that one process-wide
// object, shared by every engine and owned by none. Only `instance()` makes one (Qt would
// otherwise construct its own rather than call `create`).
#define HALVO_QML_SHARED_SINGLETON(Type)                                                                                           \
    QML_ELEMENT                                                                                                                    \
    QML_SINGLETON                                                                                                                  \
public:                                                                                                                            \
    static Type* create(QQmlEngine*, QJSEngine* engine)                                                                            \
    {                                                                                                                              \
        engine->setObjectOwnership(&instance(), QJSEngine::CppOwnership);                                                          \
        return &instance();                                                                                                        \
    }                                                                                                                              \
                                                                                                                                   \
private:                                                                                                                           \
    Type() = default;                                                                                                              \
                                                                                                                                   \
public:
