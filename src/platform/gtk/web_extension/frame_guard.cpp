// Loaded by WebKit into every console web process. A frame whose document is not of its top document's origin
// (a frame of another site, and every frame that site makes) gets no alert, confirm, prompt or print: they
// answer at once as a dismissed dialog does, and document.execCommand("print") answers false while every
// other command works as before. The shell asks only about dialogs of the top document; this is what keeps
// another site's frame from raising one in the console's name. The functions are replaced as the frame's
// window object is made, before any script of the frame runs, and cannot be put back; the replacement of
// execCommand holds the original and what it calls bound beforehand, so nothing the frame changes later
// reaches it.
#include <webkit2/webkit-web-extension.h>

namespace {

constexpr const char* kGuard =
    "(function(){try{if(self.origin===top.origin&&self.origin!==\"null\")return;}catch(e){}"
    "var quiet={alert:undefined,confirm:false,prompt:null,print:undefined};"
    "Object.keys(quiet).forEach(function(name){var answer=quiet[name];"
    "Object.defineProperty(window,name,{value:function(){return answer;},writable:false,"
    "configurable:false,enumerable:true});});"
    "var P=Document.prototype,S=String,bind=Function.prototype.bind,call=Function.prototype.call;"
    "var exec=bind.call(call,P.execCommand),lower=bind.call(call,S.prototype.toLowerCase);"
    "Object.defineProperty(P,\"execCommand\",{value:function(command,ui,value){var name=S(command);"
    "if(lower(name)===\"print\")return false;return exec(this,name,ui,value);},writable:false,"
    "configurable:false,enumerable:true});})();";

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
    if (webkit_frame_is_main_frame(frame)) return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    if (!context) return;
    JSCValue* result = jsc_context_evaluate(context, kGuard, -1);
    if (result) g_object_unref(result);
    g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
}
