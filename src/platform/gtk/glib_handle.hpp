#pragma once
// Owners for GLib handles. Every call site says which ownership it took over: `adopt` for a reference the
// callee handed us (transfer full), `ref` for one we merely borrowed (transfer none).
#include <glib-object.h>

#include <memory>
#include <utility>

namespace platform::gtk {

// A plain GLib allocation or boxed value with its free function (g_free, g_error_free, g_bytes_unref, ...).
template <class T, auto Free>
struct FreeWith {
    void operator()(T* p) const noexcept { Free(p); }
};
template <class T, auto Free>
using Unique = std::unique_ptr<T, FreeWith<T, Free>>;

using Chars = Unique<gchar, g_free>;
using Error = Unique<GError, g_error_free>;

// A counted reference to a GObject.
template <class T>
class Ref {
  public:
    Ref() = default;
    static Ref adopt(T* p) noexcept { return Ref(p); }
    static Ref ref(T* p) noexcept { return Ref(p ? static_cast<T*>(g_object_ref(p)) : nullptr); }
    // Takes a floating reference (a fresh widget) as our own.
    static Ref sink(T* p) noexcept { return Ref(p ? static_cast<T*>(g_object_ref_sink(p)) : nullptr); }

    Ref(const Ref& other) noexcept : p_(other.p_ ? static_cast<T*>(g_object_ref(other.p_)) : nullptr) {}
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Ref() { reset(); }

    void reset() noexcept {
        if (auto* p = std::exchange(p_, nullptr)) g_object_unref(p);
    }
    T* get() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

  private:
    explicit Ref(T* p) noexcept : p_(p) {}
    T* p_ = nullptr;
};

// One signal handler; disconnected when this object goes, unless the instance went first.
class Connection {
  public:
    Connection() = default;
    Connection(gpointer instance, const char* signal, GCallback callback, gpointer data,
               GConnectFlags flags = GConnectFlags(0))
        : instance_(G_OBJECT(instance)),
          id_(g_signal_connect_data(instance, signal, callback, data, nullptr, flags)) {
        g_object_add_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
    }
    Connection(Connection&& other) noexcept { *this = std::move(other); }
    Connection& operator=(Connection&& other) noexcept {
        if (this != &other) {
            disconnect();
            if (other.instance_) {
                g_object_remove_weak_pointer(other.instance_, reinterpret_cast<gpointer*>(&other.instance_));
                instance_ = std::exchange(other.instance_, nullptr);
                g_object_add_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
            }
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { disconnect(); }

    void disconnect() noexcept {
        if (instance_) {
            g_signal_handler_disconnect(instance_, id_);
            g_object_remove_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
            instance_ = nullptr;
        }
        id_ = 0;
    }

  private:
    GObject* instance_ = nullptr;
    gulong id_ = 0;
};

// A main-loop source (a timeout, an idle); removed when this object goes, unless it ended first.
class Source {
  public:
    Source() = default;
    explicit Source(guint id) noexcept : id_(id) {}
    Source(Source&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
    Source& operator=(Source other) noexcept {
        std::swap(id_, other.id_);
        return *this;
    }
    ~Source() { reset(); }

    void reset() noexcept {
        if (auto id = std::exchange(id_, 0)) g_source_remove(id);
    }
    // Its callback is returning G_SOURCE_REMOVE: the loop removes it, not this object.
    void ended() noexcept { id_ = 0; }

  private:
    guint id_ = 0;
};

}  // namespace platform::gtk
