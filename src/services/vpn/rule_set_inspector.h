#pragma once

#include "shared/error_base.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace halvo {

enum class RuleSetRefusalCase {
    item,
    notRuleSet,
    version,
    compression,
    checksum,
    tooLarge,
    malformed,
    logicalRule,
    inverted,
    noDomainItem,
    matchesEverything,
    partialLabel,
    emptyLabel,
    tooManyRules,
    wholeZone,
};

// Vets a binary rule-set file before smart routing may use it: well formed and nothing but plain
// domain rules that match no whole zone, no part of a label and not everything.
namespace RuleSetInspector {

inline constexpr qsizetype payloadCap = 4194304;
inline constexpr std::uint64_t ruleCap = 64;

// The payload is the item type, for `item` only.
struct Refusal : ErrorBase<Refusal, RuleSetRefusalCase, std::uint8_t> {
    static constexpr const char* typeName = "RuleSetInspector::Refusal";
    static constexpr CaseName<Case> caseNames[] = {{Case::item, "item"},
                                                   {Case::notRuleSet, "notRuleSet"},
                                                   {Case::version, "version"},
                                                   {Case::compression, "compression"},
                                                   {Case::checksum, "checksum"},
                                                   {Case::tooLarge, "tooLarge"},
                                                   {Case::malformed, "malformed"},
                                                   {Case::logicalRule, "logicalRule"},
                                                   {Case::inverted, "inverted"},
                                                   {Case::noDomainItem, "noDomainItem"},
                                                   {Case::matchesEverything, "matchesEverything"},
                                                   {Case::partialLabel, "partialLabel"},
                                                   {Case::emptyLabel, "emptyLabel"},
                                                   {Case::tooManyRules, "tooManyRules"},
                                                   {Case::wholeZone, "wholeZone"}};
    explicit Refusal(Case value, std::uint8_t itemType = 0) : ErrorBase(value, value == Case::item ? itemType : 0) {}

    // The short text the store logs.
    QString reason() const;
};

// Throws Refusal.
void inspect(const QByteArray& file);

// The raw DEFLATE data inflated, refusing a stream that ends early or late, or grows past `cap`.
QByteArray inflate(const QByteArray& deflate, qsizetype cap);

} // namespace RuleSetInspector

} // namespace halvo
