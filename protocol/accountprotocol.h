#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

/// The account API as both ends speak it. Every answer is a JSON object with "ok"; a failure
/// adds "error" (a text the app shows as it is) and sometimes "code".
namespace Protocol {

/// Request paths.
namespace Path {
inline constexpr std::string_view Register = "/api/register";
inline constexpr std::string_view Login = "/api/login";
inline constexpr std::string_view Logout = "/api/logout";
inline constexpr std::string_view Devices = "/api/devices";
inline constexpr std::string_view BindDevice = "/api/devices/bind";
inline constexpr std::string_view RevokeDevice = "/api/devices/revoke";
inline constexpr std::string_view Upload = "/api/upload";
inline constexpr std::string_view Uploads = "/api/uploads";
/// Followed by the percent-encoded name of the backup.
inline constexpr std::string_view DownloadPrefix = "/api/download/";
inline constexpr std::string_view Feed = "/wlt/public/appDatas.json";
} // namespace Path

/// Member names of bodies and answers.
namespace Member {
inline constexpr std::string_view Ok = "ok";
inline constexpr std::string_view Error = "error";
inline constexpr std::string_view Code = "code";
inline constexpr std::string_view Username = "username";
inline constexpr std::string_view Password = "password";
inline constexpr std::string_view Email = "email";
inline constexpr std::string_view DeviceId = "deviceId";
inline constexpr std::string_view DeviceName = "deviceName";
inline constexpr std::string_view Platform = "platform";
inline constexpr std::string_view Token = "token";
inline constexpr std::string_view User = "user";
/// A device to revoke, or in a device row its id.
inline constexpr std::string_view Id = "id";
/// Revoke every device but the caller's.
inline constexpr std::string_view All = "all";
} // namespace Member

/// Machine-readable "code"s of failures.
namespace Code {
/// The caller's token was revoked from another device: the app forgets its login.
inline constexpr std::string_view Revoked = "REVOKED";
} // namespace Code

/// Lengths are counted in Unicode code points, on both sides.
namespace Limit {
inline constexpr std::size_t PasswordMin = 6;
inline constexpr std::size_t PasswordMax = 64;
inline constexpr std::size_t UsernameMin = 3;
inline constexpr std::size_t UsernameMax = 20;
/// The e-mail address, in UTF-8 bytes.
inline constexpr std::size_t EmailMaxBytes = 254;
/// A device's id, name and platform.
inline constexpr std::size_t DeviceLabelMax = 128;
} // namespace Limit

/// The code points of a UTF-8 text; nothing for text that is not valid UTF-8 (overlong
/// forms, surrogates and values above U+10FFFF included).
std::optional<std::u32string> codePoints(std::string_view utf8);
/// The number of `codePoints`.
std::optional<std::size_t> codePointCount(std::string_view utf8);

enum class PasswordVerdict {
    Fits,
    Empty,
    /// Fewer than `Limit::PasswordMin` code points.
    TooShort,
    /// More than `Limit::PasswordMax` code points.
    TooLong,
    /// Not valid UTF-8.
    NotText,
};

/// The password rule of registration.
PasswordVerdict checkPassword(std::string_view utf8);

} // namespace Protocol
