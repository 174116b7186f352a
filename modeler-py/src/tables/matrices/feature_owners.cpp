/*
 * Climbs from a feature through its owning types and returns their ids, nearest owner first; an
 * object that is no feature gives an empty list.
 */
#include "plovik/tables/matrices/feature_owners.hpp"

#include <optional>
#include <unordered_set>
#include <utility>

#include "plovik/api/engine_readers.hpp"
#include "plovik/tables/model/model_services.hpp"

namespace plovik::tables {

api::EngineResult<std::vector<std::string>> weak_end_ids(const api::ObjectRef& object) {
  std::vector<std::string> ids;
  auto feature = api::try_cast_feature(object.get());
  if (!feature) return passed(feature);
  if (!*feature) return ids;
  auto owner = api::get_owning_type((*feature)->get());
  if (!owner) return passed(owner);
  std::optional<api::Type> current = std::move(*owner);
  std::unordered_set<std::string> seen;
  while (current) {
    auto id = read_element_id_text(*current);
    if (!id) return passed(id);
    // A repeated id means the ownership runs in a circle. The climb ends there and keeps what it
    // has.
    if (!seen.insert(*id).second) break;
    ids.push_back(std::move(*id));
    auto as_feature = api::try_cast_feature(current->get());
    if (!as_feature) return passed(as_feature);
    // The last owner's id is already recorded; not being a feature, it ends the climb.
    if (!*as_feature) break;
    auto next = api::get_owning_type((*as_feature)->get());
    if (!next) return passed(next);
    current = std::move(*next);
  }
  return ids;
}

}  // namespace plovik::tables
