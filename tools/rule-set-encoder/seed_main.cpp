// Builds the seed list from a text list of domain names (one a line, "#" starts a comment): the
// binary rule-set file and a header holding its bytes and SHA-256 digest.
#include "rule_set_encoder.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSaveFile>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <names.txt> <out.srs> <out.h>\n", argv[0]);
        return 2;
    }
    QFile in(QString::fromLocal8Bit(argv[1]));
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    QList<QByteArray> names;
    for (const QByteArray& line : in.readAll().split('\n')) {
        const QByteArray name = line.trimmed();
        if (!name.isEmpty() && !name.startsWith('#'))
            names.append(name.toLower());
    }
    using namespace halvo::RuleSetEncoder;
    const QByteArray list = file(payload({rule({domainItem(domainKeys(names))})}));
    const QByteArray digest = QCryptographicHash::hash(list, QCryptographicHash::Sha256).toHex();

    QSaveFile srs(QString::fromLocal8Bit(argv[2]));
    QSaveFile header(QString::fromLocal8Bit(argv[3]));
    QByteArray text = "#pragma once\n// Generated from the seed's name list; do not edit.\n"
                      "namespace halvo::RuleSetSeed {\ninline constexpr const char* sha256 = \""
                    + digest + "\";\ninline constexpr unsigned char bytes[] = {";
    for (qsizetype i = 0; i < list.size(); ++i)
        text += (i % 16 ? " " : "\n    ") + QByteArray::number(static_cast<unsigned char>(list[i])) + ",";
    text += "\n};\n} // namespace halvo::RuleSetSeed\n";
    if (!srs.open(QIODevice::WriteOnly) || srs.write(list) != list.size() || !srs.commit() || !header.open(QIODevice::WriteOnly)
        || header.write(text) != text.size() || !header.commit()) {
        std::fprintf(stderr, "cannot write the seed\n");
        return 1;
    }
    return 0;
}
