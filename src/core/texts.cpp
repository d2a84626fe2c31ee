#include "core/texts.hpp"

#include <array>
#include <string>

#include "config/app_config.hpp"
#include "core/app.hpp"

namespace veldra_desktop {
namespace {

// The download-page rows embed the configured address.
const std::string DOWNLOAD_ZH =
    std::string("请稍后再试，或前往 ") + DOWNLOAD_PAGE + " 下载最新版本。";
const std::string DOWNLOAD_EN =
    std::string("Try again later, or download the latest version from ") + DOWNLOAD_PAGE + ".";

const std::array<Translation, 79> TRANSLATIONS = {{
    {"好", "OK"},
    {"存储", "Save"},
    {"打开", "Open"},
    {"设置", "Settings"},
    {"更新失败", "Update Failed"},
    {"Veldra 文稿", "Veldra Documents"},
    {"关于 Veldra", "About Veldra"},
    {"前往下载页", "Open Download Page"},
    {"触控板手势", "Trackpad Gestures"},
    {"无法检查更新", "Couldn’t Check for Updates"},
    {"选择打开方式…", "Open With…"},
    {"无法打开编辑器：", "Couldn’t open the editor: "},
    {"文档引擎未能启动：", "The document engine couldn’t start: "},
    {"缺少 Veldra 界面文件，请重新安装。",
     "Veldra’s interface files are missing. Please reinstall Veldra."},
    {"文档引擎启动失败，请检查本地日志。",
     "The document engine failed to start. Check the local logs."},
    {"文档引擎未能启动。请重新启动 Veldra。",
     "The document engine couldn’t start. Please restart Veldra."},
    {"浅色模式", "Light Mode"},
    {"深色模式", "Dark Mode"},
    {"展开工具栏", "Expand Toolbar"},
    {"收起工具栏", "Collapse Toolbar"},
    {"清除菜单", "Clear Menu"},
    {"全选", "Select All"},
    {"剪切", "Cut"},
    {"字体", "Font"},
    {"帮助", "Help"},
    {"批注", "Comment"},
    {"拷贝", "Copy"},
    {"插入", "Insert"},
    {"撤销", "Undo"},
    {"文件", "File"},
    {"斜体", "Italic"},
    {"显示", "View"},
    {"服务", "Services"},
    {"格式", "Format"},
    {"窗口", "Window"},
    {"粗体", "Bold"},
    {"粘贴", "Paste"},
    {"编辑", "Edit"},
    {"缩放", "Zoom"},
    {"表格", "Table"},
    {"重做", "Redo"},
    {"链接", "Link"},
    {"下划线", "Underline"},
    {"分页符", "Page Break"},
    {"图片…", "Picture…"},
    {"打印…", "Print…"},
    {"打开…", "Open…"},
    {"新功能", "What’s New"},
    {"新建…", "New…"},
    {"替换…", "Replace…"},
    {"最小化", "Minimize"},
    {"查找…", "Find…"},
    {"设置…", "Settings…"},
    {"全部显示", "Show All"},
    {"关闭窗口", "Close Window"},
    {"另存为…", "Save As…"},
    {"导出为…", "Export As…"},
    {"显示边栏", "Show Sidebar"},
    {"段落样式", "Paragraph Styles"},
    {"沉浸书写", "Focus Mode"},
    {"清除格式", "Clear Formatting"},
    {"隐藏其他", "Hide Others"},
    {"Veldra 帮助", "Veldra Help"},
    {"✦ AI 助手", "✦ Assistant"},
    {"退出 Veldra", "Quit Veldra"},
    {"隐藏 Veldra", "Hide Veldra"},
    {"关闭标签页", "Close Tab"},
    {"反馈问题…", "Report an Issue…"},
    {"新建标签页", "New Tab"},
    {"检查更新…", "Check for Updates…"},
    {"进入全屏幕", "Enter Full Screen"},
    {"键盘快捷键", "Keyboard Shortcuts"},
    {"打开最近使用", "Open Recent"},
    {"用 Acrobat 打开", "Open in Acrobat"},
    {"用「预览」打开", "Open in Preview"},
    {"显示上一个标签页", "Show Previous Tab"},
    {"显示下一个标签页", "Show Next Tab"},
    {"将所有窗口移到前面", "Bring All to Front"},
    {DOWNLOAD_ZH, DOWNLOAD_EN},
}};

}  // namespace

std::span<const Translation> translations() {
  return TRANSLATIONS;
}

std::string_view tr(bool english, std::string_view text) {
  if (!english) return text;
  for (const Translation& row : TRANSLATIONS)
    if (row.zh == text) return row.en;
  return text;
}

std::string_view tr(const App& app, std::string_view text) {
  return tr(app.ENGLISH_UI.load(), text);
}

}  // namespace veldra_desktop
