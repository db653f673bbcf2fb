#pragma once

#include "protocol/accountprotocol.h"

#include <QString>

#include <string_view>

/// The account protocol's names as Qt texts.
namespace Wire {

/// A path, member name or code of `Protocol` (all of them ASCII).
inline QString text(std::string_view name)
{
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

} // namespace Wire
