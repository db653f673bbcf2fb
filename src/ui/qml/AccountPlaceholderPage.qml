import QtQuick
import Wrenlet

// The account page of this build: the account service is not part of it yet.
PlaceholderPage {
    objectName: "accountPage"
    pageTitle: "账号"
    iconName: "account"
    message: "此版本暂不提供账号服务（注册、登录与云端备份）。"
}
