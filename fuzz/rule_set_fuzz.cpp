// Rule-set files and tunnel configurations come from outside: the inspector and the validator
// either accept or refuse with their own error, never anything else.
#include "services/vpn/rule_set_inspector.h"
#include "services/vpn/sing_box_config_validator.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace halvo;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        RuleSetInspector::inspect(bytes);
    } catch (const RuleSetInspector::Refusal&) {
    }
    try {
        SingBoxConfigValidator::validate(bytes, QStringLiteral("/shared"));
    } catch (const SingBoxConfigValidationError& e) {
        (void)e.description();
    }
    return 0;
}
