// TComponent: ownership, names and the loading protocol shared by the data-access components
// and the UI layer's controls. A stored definition is applied through TDefinitionReader:
// components are created in stored order with loading on (settings that would act at once are
// only recorded), references between them are resolved by name, and then each is told in
// stored order that loading has finished (Loaded), where the recorded settings take effect.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace dbaccess {

enum class TOperation { opInsert, opRemove };

// The common base of everything an event may name as its sender or initiator.
class TObject {
public:
    virtual ~TObject() = default;
};

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner = nullptr);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    const std::string& Name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    TComponent* Owner() const { return owner_; }
    const std::vector<TComponent*>& Components() const { return components_; }
    TComponent* FindComponent(const std::string& name) const;

    // csLoading: set while the stored definition is applied, cleared by Loaded.
    bool IsLoading() const { return loading_; }
    void BeginLoading() { loading_ = true; }
    virtual void Loaded() { loading_ = false; }

    bool IsDestroying() const { return destroying_; }

    // Tells `other` when this component goes away, so that it can drop its reference.
    void FreeNotification(TComponent* other);
    void RemoveFreeNotification(TComponent* other);

protected:
    virtual void Notification(TComponent* component, TOperation operation);
    // Destroys the owned components now, last created first; derived destructors whose members
    // the owned components reach call this before those members go.
    void DestroyComponents();

private:
    void insertComponent(TComponent* c) { components_.push_back(c); }
    void removeComponent(TComponent* c);

    std::string name_;
    TComponent* owner_;
    std::vector<TComponent*> components_;
    std::vector<TComponent*> freeNotifies_;
    bool loading_ = false;
    bool destroying_ = false;
};

// Applies a stored definition to a root component (the form).
class TDefinitionReader {
public:
    explicit TDefinitionReader(TComponent& root);

    // Creates a component owned by the root with loading on, names it and applies its settings.
    template <class T, class... Args>
    T& create(const std::string& name, const std::function<void(T&)>& apply, Args&&... args) {
        T* c = new T(&root_, std::forward<Args>(args)...);
        c->BeginLoading();
        c->setName(name);
        order_.push_back(c);
        if (apply) apply(*c);
        return *c;
    }

    // A reference to the component `targetName`, assigned once everything is read.
    template <class T>
    void reference(const std::string& targetName, std::function<void(T*)> assign) {
        refs_.push_back({targetName, [assign = std::move(assign)](TComponent* c) {
                             assign(dynamic_cast<T*>(c));
                         }});
    }

    // Resolves the references, then calls Loaded on the root and each created component in
    // stored order. An error stops the sequence: the components after it are not told.
    void finish();

private:
    struct Ref {
        std::string target;
        std::function<void(TComponent*)> assign;
    };
    TComponent& root_;
    std::vector<TComponent*> order_;
    std::vector<Ref> refs_;
};

}  // namespace dbaccess
