#include "models/auth_models.h"

namespace halvo {

} // namespace halvo
