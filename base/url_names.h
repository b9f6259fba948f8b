#pragma once

#include <string>
#include <string_view>

namespace quillix {

// A name taken from a URL (a file name, a site's name) as people write it: the percent escapes of
// a character are decoded, so "%E8%A7%86%E9%A2%91.mp4" reads "视频.mp4". An escape stays as it was
// written unless its escapes spell one well-formed UTF-8 character that is shown as itself:
// - bytes that are not well-formed UTF-8 ("%E8%A7" cut short, "%C0%AF" overlong, a surrogate),
// - control characters ("%00", "%0A") and format characters ("%E2%80%AE", the right-to-left
//   override, which would show "gpj.exe" as "exe.jpg"),
// - "/" and "\" ("%2F", "%5C"), which would make folders of one name, and "%" ("%25"), which
//   would make a new escape of what follows it.
// So every "%XX" left in the name stands for the byte XX. A "%" that starts no escape ("%ZZ"),
// "+" and every byte that was not escaped stay as they are. The name never grows.
std::string readableUrlName(std::string_view name);

}  // namespace quillix
