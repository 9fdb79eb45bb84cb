/*
 * Turns type information into readable names and compares two dumps line by line, building a table
 * of common lengths first and then walking it from the top.
 */
#include "store/dump.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace halvo {

QString Dumper::typeName(const std::type_info& info)
{
    int status = 0;
    // The demangler allocates its result with malloc, hence std::free as the deleter.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(info.name(), nullptr, nullptr, &status), std::free);
    QString name = QString::fromUtf8(status == 0 && demangled ? demangled.get() : info.name());
    name.remove(QStringLiteral("halvo::"));
    return name;
}

QString dumpDiff(const QString& before, const QString& after)
{
    const QStringList a = before.split(u'\n');
    const QStringList b = after.split(u'\n');
    // Longest common subsequence of lines; dumps are small.
    const qsizetype n = a.size(), m = b.size();
    // lcs[i][j] is the common length of `a` from i and `b` from j; the extra zero row and column
    // stand for an exhausted side.
    std::vector<std::vector<int>> lcs(n + 1, std::vector<int>(m + 1, 0));
    for (qsizetype i = n - 1; i >= 0; --i)
        for (qsizetype j = m - 1; j >= 0; --j)
            lcs[i][j] = a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    QStringList out;
    qsizetype i = 0, j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && a[i] == b[j]) {
            out << QStringLiteral("  ") + a[i];
            ++i;
            ++j;
        } else if (i < n && (j == m || lcs[i + 1][j] >= lcs[i][j + 1])) {
            // On a tie the removal goes first: lines a, b against a, c give "  a", "- b", "+ c".
            out << QStringLiteral("- ") + a[i++];
        } else {
            out << QStringLiteral("+ ") + b[j++];
        }
    }
    return out.join(u'\n');
}

} // namespace halvo
