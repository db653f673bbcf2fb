#pragma once

#include <string_view>

/// The bytes compiled into the server under `name` ("appDatas.json", "unkown.webp",
/// "NoneAvatar.jpg", "sensei.jpg"), or an empty view.
std::string_view builtinAsset(std::string_view name);
