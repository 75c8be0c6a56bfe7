// The name proposed for a new variation group, from its members' names.
#pragma once

#include <string>
#include <vector>

namespace sqed {

// The longest prefix shared by every name, without trailing digits, '-' and
// '_' ("door_01", "door-3" -> "door"); "var_group" when nothing is left.
// The first name is the one the prefix starts from.
std::string ProposeVariationGroupName(const std::vector<std::string>& names);

// Members of a group are named base + "__v" + index; member 0 is the head.
std::string VariationMemberName(const std::string& base, int index);

} // namespace sqed
