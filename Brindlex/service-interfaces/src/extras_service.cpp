#include <brindlex/service-interfaces/extras_service.hpp>

namespace brindlex {

ExtrasService::~ExtrasService() = default;

}  // namespace brindlex
