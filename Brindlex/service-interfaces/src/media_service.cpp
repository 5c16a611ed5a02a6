/*
 * Defines MediaService's destructor out of line, with the default behaviour.
 */
#include <brindlex/service-interfaces/media_service.hpp>

namespace brindlex {

MediaService::~MediaService() = default;

}  // namespace brindlex
