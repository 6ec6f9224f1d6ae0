/*
 * Turns a failure kind into the title and hint shown for it, in the chosen language. The texts sit
 * in a constant table whose order mirrors the numeric values of FailureKind, and the lookup is a
 * plain index, with no state and no failure path. The 20 seconds named in three of the hints are
 * fixed text that matches the default startup budget of 20'000 ms, so a change to that default has
 * to be carried into those hints in all three languages.
 */
#include "supervisor/failure.hpp"

#include <array>

namespace {

// One table row. Each text holds its three versions in the order English, Simplified Chinese,
// Traditional Chinese; swapping two of them compiles but shows the wrong language.
struct KindTexts {
    i18n::Texts title;
    i18n::Texts hint;
};

// Indexed by FailureKind.
constexpr std::array<KindTexts, 11> kTexts = {{
    {{"Installation looks incomplete", "安装可能不完整", "安裝可能不完整"},
     {"The bundled quor-mirel was not found. Common causes: an incomplete installer, files skipped while unzipping, or antivirus quarantine. Reinstall, or check the paths tried below.",
      "找不到随包分发的 quor-mirel。常见原因：安装包不完整、解压时漏了文件、被杀毒软件隔离。请重新安装，或检查下方已尝试的路径。",
      "找不到隨附的 quor-mirel。常見原因：安裝包不完整、解壓縮時漏了檔案、被防毒軟體隔離。請重新安裝，或檢查下方已嘗試的路徑。"}},
    {{"quor-mirel cannot run", "quor-mirel 无法运行", "quor-mirel 無法執行"},
     {"The bundled quor-mirel is missing its execute permission, usually because of how the archive was extracted. Reinstall.",
      "内置的 quor-mirel 缺少执行权限，通常是解压方式导致。请重新安装。",
      "內建的 quor-mirel 缺少執行權限，通常是解壓縮方式造成。請重新安裝。"}},
    {{"The service failed to start", "服务启动失败", "服務啟動失敗"},
     {"The system refused to start quor-mirel; see the details below.",
      "系统拒绝启动 quor-mirel，详情见下方。", "系統拒絕啟動 quor-mirel，詳情見下方。"}},
    {{"Port already in use", "端口被占用", "連接埠已被佔用"},
     {"The listening port is taken by another process. Close it and retry; if it is another quor-mirel, quit that first, or change `port` in desktop.toml.",
      "监听端口已被其他进程占用。请关闭占用该端口的程序后重试；若占用者是另一个 quor-mirel，请先退出它，或在 desktop.toml 中修改 port。",
      "監聽連接埠已被其他行程佔用。請關閉佔用該連接埠的程式後重試；若佔用者是另一個 quor-mirel，請先結束它，或在 desktop.toml 中修改 port。"}},
    {{"No permission for that port", "没有权限使用该端口", "沒有權限使用該連接埠"},
     {"Ports below 1024 require privileges. Use a port above 1024 in desktop.toml.",
      "1024 以下的端口需要特权。请在 desktop.toml 中改用 1024 以上的端口。",
      "1024 以下的連接埠需要特權。請在 desktop.toml 中改用 1024 以上的連接埠。"}},
    {{"Port taken by another program", "端口已被其他程序占用", "連接埠已被其他程式佔用"},
     {"The health check did not confirm quor-mirel. The shell will not load a foreign page; free the port or change `port` in desktop.toml.",
      "健康检查没有确认到 quor-mirel。桌面壳不会加载陌生页面；请释放该端口或修改 desktop.toml 中的 port。",
      "健康檢查沒有確認到 quor-mirel。桌面殼不會載入陌生的頁面；請釋放該連接埠或修改 desktop.toml 中的 port。"}},
    {{"Frontend assets missing", "前端资源缺失", "前端資源缺失"},
     {"quor-mirel started but the bundled UI is empty. Rebuild the package: run `npm run build`, then compile quor-mirel.",
      "quor-mirel 已启动，但内置 UI 为空。请重新构建安装包：先执行 `npm run build`，再编译 quor-mirel。",
      "quor-mirel 已啟動，但內建 UI 是空的。請重新建置安裝包：先執行 `npm run build`，再編譯 quor-mirel。"}},
    {{"Quor Mirel stopped", "Quor Mirel 已停止", "Quor Mirel 已停止"},
     {"The quor-mirel process exited unexpectedly; the end of the log is below.",
      "quor-mirel 进程异常退出，日志末尾见下方。", "quor-mirel 行程異常結束，日誌末尾見下方。"}},
    {{"The service did not become ready in time", "服务没有按时就绪", "服務沒有準時就緒"},
     {"20 seconds passed without a listening socket and health check; the end of the log is below.",
      "等待 20 秒仍未完成监听和健康检查，日志末尾见下方。",
      "等待 20 秒仍未完成監聽和健康檢查，日誌末尾見下方。"}},
    {{"Page load timed out", "页面加载超时", "頁面載入逾時"},
     {"quor-mirel was ready, but the main window did not finish loading within 20 seconds. Retry, or check the log.",
      "quor-mirel 已就绪，但主窗口在 20 秒内没有加载完成。请重试，或查看日志。",
      "quor-mirel 已就緒，但主視窗在 20 秒內沒有載入完成。請重試，或查看日誌。"}},
    {{"Quor Mirel stopped answering", "Quor Mirel 已停止响应", "Quor Mirel 已停止回應"},
     {"quor-mirel was running but did not answer its health check for 20 seconds and was stopped; the end of the log is below. Retry to start it again.",
      "quor-mirel 原本在运行，但连续 20 秒没有响应健康检查，已被停止；日志末尾见下方。请重试以重新启动。",
      "quor-mirel 原本在執行，但連續 20 秒沒有回應健康檢查，已被停止；日誌末尾見下方。請重試以重新啟動。"}},
}};

}  // namespace

// The result owns no characters: both members are views of texts in the table, which lasts as long
// as the program.
FailureText FailureText::of(FailureKind kind, i18n::Lang lang) {
    // The index is not range-checked, so a new kind needs its own row at the matching position and
    // a larger array size. For example, a spawn that fails with EACCES is classed as
    // NoExecPermission, value 1, and picks the second row, "quor-mirel cannot run".
    const KindTexts& texts = kTexts[static_cast<std::size_t>(kind)];
    return {lang.pick(texts.title), lang.pick(texts.hint)};
}
