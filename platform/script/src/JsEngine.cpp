// SpiderMonkey's headers must never see DEBUG in a release build.
#undef DEBUG
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#include <js/CallAndConstruct.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/Initialization.h>
#include <js/PropertyAndElement.h>
#include <js/SourceText.h>
#include <js/Stack.h>
#include <jsapi.h>
#include <jsfriendapi.h>
#pragma GCC diagnostic pop

#include "src/JsEngine.h"

#include <cstdlib>
#include <mutex>

#include "src/HostCore.h"

namespace platform::script {

namespace {

// Engine initialisation happens once per process, and the result is remembered for every later
// JsEngine.
std::once_flag gInitOnce;
bool gInitOk = false;

// The context's private pointer is set to the HostCore in JsEngine's constructor, before any
// native function can run.
HostCore& coreOf(JSContext* cx) { return *static_cast<HostCore*>(JS_GetContextPrivate(cx)); }

std::string toUtf8(JSContext* cx, JS::HandleValue v) {
    JS::RootedString s(cx, JS::ToString(cx, v));
    // A failed conversion gives an empty string. Note that an undefined argument converts to the
    // text "undefined".
    if (!s) return {};
    JS::UniqueChars chars = JS_EncodeStringToUTF8(cx, s);
    return chars ? std::string(chars.get()) : std::string();
}

int toInt(JSContext* cx, JS::HandleValue v) {
    double d = 0;
    if (!JS::ToNumber(cx, v, &d)) return 0;
    // A failed conversion gives 0, and fractions truncate, so 2.7 becomes 2.
    return static_cast<int>(d);
}

Value parsePayload(const std::string& json) {
    auto v = Value::fromJson(json);
    // Invalid JSON gives a null Value, so the op gets an empty payload.
    return v ? *v : Value();
}

// Takes the pending exception and reports it with its file and line.
void reportPending(JSContext* cx) {
    if (!JS_IsExceptionPending(cx)) return;
    JS::ExceptionStack stack(cx);
    // If the exception cannot be taken with its stack, it is cleared and a generic error is
    // reported, so the context never keeps a pending exception.
    if (!JS::StealPendingExceptionStack(cx, &stack)) {
        JS_ClearPendingException(cx);
        coreOf(cx).report({"uncaught exception (no details)", "", 0, 0});
        return;
    }
    JS::ErrorReportBuilder builder(cx);
    // WithSideEffects lets the builder call into the thrown object to get its text.
    if (!builder.init(cx, stack, JS::ErrorReportBuilder::WithSideEffects)) {
        JS_ClearPendingException(cx);
        coreOf(cx).report({"uncaught exception (no details)", "", 0, 0});
        return;
    }
    ScriptError e;
    const char* text = builder.toStringResult().c_str();
    e.message = text ? text : "uncaught exception";
    if (const JSErrorReport* r = builder.report()) {
        if (r->filename) e.file = r->filename;
        e.line = static_cast<int>(r->lineno);
        // A report column of 0 appears as column 1.
        e.column = static_cast<int>(r->column) + 1;
    }
    JS_ClearPendingException(cx);
    coreOf(cx).report(std::move(e));
}

// ---- functions the runtime calls

bool nativeConfig(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // The script reads the host's views, properties and modules as one JSON string.
    const std::string json = coreOf(cx).configJson();
    JSString* s = JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(json.data(), json.size()));
    // Returning false leaves the engine's pending exception, such as out of memory, to propagate
    // to the script.
    if (!s) return false;
    args.rval().setString(s);
    return true;
}

bool nativeCreateView(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // Arguments are the tag, the view name and the properties as JSON text. The op is only queued,
    // and it reaches the main thread after the current job through flushOps.
    coreOf(cx).queueOp(
        {ViewOp::Kind::Create, toInt(cx, args.get(0)), toUtf8(cx, args.get(1)), parsePayload(toUtf8(cx, args.get(2)))});
    args.rval().setUndefined();
    return true;
}

bool nativeUpdateView(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    coreOf(cx).queueOp({ViewOp::Kind::Update, toInt(cx, args.get(0)), {}, parsePayload(toUtf8(cx, args.get(1)))});
    args.rval().setUndefined();
    return true;
}

bool nativeSetChildren(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // The second argument is JSON text for an array of child tags.
    coreOf(cx).queueOp({ViewOp::Kind::SetChildren, toInt(cx, args.get(0)), {}, parsePayload(toUtf8(cx, args.get(1)))});
    args.rval().setUndefined();
    return true;
}

bool nativeDropView(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    coreOf(cx).queueOp({ViewOp::Kind::Drop, toInt(cx, args.get(0)), {}, {}});
    args.rval().setUndefined();
    return true;
}

bool nativeCallViewMethod(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // Arguments are the tag, the method name and the method's arguments as JSON text.
    coreOf(cx).queueOp({ViewOp::Kind::CallMethod, toInt(cx, args.get(0)), toUtf8(cx, args.get(1)),
                        parsePayload(toUtf8(cx, args.get(2)))});
    args.rval().setUndefined();
    return true;
}

bool nativeCallModule(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    auto payload = parsePayload(toUtf8(cx, args.get(2)));
    // Arguments are the module, the method, the JSON arguments and a callback id. A payload that
    // is not an array becomes an empty argument list.
    coreOf(cx).callModule(toUtf8(cx, args.get(0)), toUtf8(cx, args.get(1)), payload.array().value_or(Array()),
                          toInt(cx, args.get(3)));
    args.rval().setUndefined();
    return true;
}

bool nativeLog(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    std::string line = "[";
    // The first argument goes in brackets, so ("warn", "x") prints "[warn] x".
    line.append(toUtf8(cx, args.get(0))).append("] ").append(toUtf8(cx, args.get(1)));
    coreOf(cx).console(line);
    args.rval().setUndefined();
    return true;
}

bool nativeSetTimer(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    double ms = 0;
    // A failed conversion returns false, so the pending exception reaches the script and no timer
    // is added.
    if (!JS::ToNumber(cx, args.get(1), &ms)) return false;
    coreOf(cx).addTimer(toInt(cx, args.get(0)), ms);
    args.rval().setUndefined();
    return true;
}

// The script thread's stack is the platform default (8 MB); leave room for native frames.
constexpr std::size_t kStackQuota = 4 * 1024 * 1024;

// A plain global with the engine's default class hooks.
const JSClass kGlobalClass = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr, nullptr};

}  // namespace

struct JsEngine::Impl {
    JSContext* cx = nullptr;
    std::unique_ptr<JS::PersistentRootedObject> global;
};

JsEngine::JsEngine(HostCore& core) : impl_(std::make_unique<Impl>()) {
    std::call_once(gInitOnce, [] {
        // A failure is kept in gInitOk, so every later engine reports it instead of retrying.
        gInitOk = JS_Init();
        // The engine's own mutexes must be released before its library unloads at exit.
        if (gInitOk) std::atexit([] { JS_ShutDown(); });
    });
    if (!gInitOk) {
        core.report({"the JavaScript engine could not be initialised", "", 0, 0});
        return;
    }
    JSContext* cx = JS_NewContext(JS::DefaultHeapMaxBytes);
    if (!cx) {
        core.report({"the JavaScript engine could not make a context", "", 0, 0});
        return;
    }
    // Set before any native function is defined, because coreOf reads it.
    JS_SetContextPrivate(cx, &core);
    // Runaway recursion in a script becomes a script error, not a crash of the thread.
    JS_SetNativeStackQuota(cx, kStackQuota);
    // Internal job queues let js::RunJobs drain promise reactions in evaluate and dispatch.
    if (!js::UseInternalJobQueues(cx) || !JS::InitSelfHostedCode(cx)) {
        core.report({"the JavaScript engine could not start", "", 0, 0});
        // On any failure cx is never stored, so ok() stays false and evaluate and dispatch do
        // nothing.
        JS_DestroyContext(cx);
        return;
    }
    JS::RealmOptions options;
    JS::RootedObject global(cx, JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
    if (!global) {
        core.report({"the JavaScript engine could not make its global object", "", 0, 0});
        JS_DestroyContext(cx);
        return;
    }
    {
        JSAutoRealm realm(cx, global);
        // The numbers are each function's declared argument count, which the script sees as its
        // length.
        static const JSFunctionSpec natives[] = {
            JS_FN("__nativeConfig", nativeConfig, 0, 0),
            JS_FN("__nativeCreateView", nativeCreateView, 3, 0),
            JS_FN("__nativeUpdateView", nativeUpdateView, 2, 0),
            JS_FN("__nativeSetChildren", nativeSetChildren, 2, 0),
            JS_FN("__nativeDropView", nativeDropView, 1, 0),
            JS_FN("__nativeCallViewMethod", nativeCallViewMethod, 3, 0),
            JS_FN("__nativeCallModule", nativeCallModule, 4, 0),
            JS_FN("__nativeLog", nativeLog, 2, 0),
            JS_FN("__nativeSetTimer", nativeSetTimer, 2, 0),
            JS_FS_END,
        };
        // A failure here is reported, but the engine is still kept and ok() returns true.
        if (!JS::InitRealmStandardClasses(cx) || !JS_DefineFunctions(cx, global, natives)) {
            reportPending(cx);
            core.report({"the JavaScript engine could not define the bridge functions", "", 0, 0});
        }
    }
    impl_->cx = cx;
    // A persistent root keeps the global alive across garbage collections between calls.
    impl_->global = std::make_unique<JS::PersistentRootedObject>(cx, global);
}

JsEngine::~JsEngine() {
    if (!impl_->cx) return;
    // The root has to go before the context it belongs to.
    impl_->global.reset();
    JS_DestroyContext(impl_->cx);
}

bool JsEngine::ok() const { return impl_->cx != nullptr; }

void JsEngine::evaluate(const std::string& source, const std::string& file) {
    if (!ok()) return;
    JSContext* cx = impl_->cx;
    JSAutoRealm realm(cx, *impl_->global);
    JS::CompileOptions options(cx);
    // The file name and a starting line of 1 are what error reports show.
    options.setFileAndLine(file.c_str(), 1);
    JS::SourceText<mozilla::Utf8Unit> text;
    // Borrowed means the text is not copied, which holds because source outlives this call.
    if (!text.init(cx, source.data(), source.size(), JS::SourceOwnership::Borrowed)) {
        reportPending(cx);
        return;
    }
    JS::RootedValue result(cx);
    if (!JS::Evaluate(cx, options, text, &result)) reportPending(cx);
    // Promise jobs queued by the script run before control returns to the thread loop. Any
    // exception they leave is reported next.
    js::RunJobs(cx);
    reportPending(cx);
}

void JsEngine::dispatch(const std::string& json) {
    if (!ok()) return;
    JSContext* cx = impl_->cx;
    JSAutoRealm realm(cx, *impl_->global);
    JS::RootedValue fn(cx);
    // A missing or non-object dispatch function is reported on every dispatch until the bundle
    // defines it.
    if (!JS_GetProperty(cx, *impl_->global, "__orvoDispatch", &fn) || !fn.isObject()) {
        JS_ClearPendingException(cx);
        coreOf(cx).report({"the bundle has no script runtime (__orvoDispatch is missing)", "", 0, 0});
        return;
    }
    JSString* s = JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(json.data(), json.size()));
    if (!s) {
        reportPending(cx);
        return;
    }
    JS::RootedValueArray<1> argv(cx);
    argv[0].setString(s);
    JS::RootedValue result(cx);
    // The runtime is called with the global as this and the message as its single JSON string
    // argument.
    if (!JS_CallFunctionValue(cx, *impl_->global, fn, argv, &result)) reportPending(cx);
    js::RunJobs(cx);
    reportPending(cx);
}

}  // namespace platform::script
