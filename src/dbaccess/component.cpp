/*
 * Ties components together in two ways: an owner deletes the components it holds, and components
 * that registered with each other are told when one goes. On destruction the registered peers hear
 * first, then the owned components are deleted, and last the owner tells the remaining siblings.
 */
#include "component.h"

#include <algorithm>
#include <stdexcept>

namespace dbaccess {

TComponent::TComponent(TComponent* owner) : owner_(owner) {
    if (owner_) owner_->insertComponent(this);
}

TComponent::~TComponent() {
    destroying_ = true;
    // Others holding a reference to us drop it first.
    for (TComponent* c : std::vector<TComponent*>(freeNotifies_)) {
        // Breaks the peer's half of the link, so its list keeps no pointer to this object.
        c->RemoveFreeNotification(this);
        c->Notification(this, TOperation::opRemove);
    }
    freeNotifies_.clear();
    DestroyComponents();
    if (owner_) owner_->removeComponent(this);
}

void TComponent::DestroyComponents() {
    while (!components_.empty()) {
        TComponent* last = components_.back();
        delete last;  // removes itself from components_
    }
}

void TComponent::removeComponent(TComponent* c) {
    components_.erase(std::remove(components_.begin(), components_.end(), c), components_.end());
    for (TComponent* sibling : components_) sibling->Notification(c, TOperation::opRemove);
}

TComponent* TComponent::FindComponent(const std::string& name) const {
    for (TComponent* c : components_)
        if (c->Name() == name) return c;
    return nullptr;
}

void TComponent::FreeNotification(TComponent* other) {
    if (!other || other == this) return;
    if (std::find(freeNotifies_.begin(), freeNotifies_.end(), other) == freeNotifies_.end()) {
        freeNotifies_.push_back(other);
        // Registers the opposite direction too; the search above ends the mutual calls once both
        // lists hold an entry.
        other->FreeNotification(this);
    }
}

void TComponent::RemoveFreeNotification(TComponent* other) {
    freeNotifies_.erase(std::remove(freeNotifies_.begin(), freeNotifies_.end(), other), freeNotifies_.end());
}

void TComponent::Notification(TComponent*, TOperation) {}

TDefinitionReader::TDefinitionReader(TComponent& root) : root_(root) { root_.BeginLoading(); }

void TDefinitionReader::finish() {
    // References are assigned before the first Loaded call, because a recorded setting acting
    // there may need them.
    for (const Ref& r : refs_) {
        TComponent* target = root_.FindComponent(r.target);
        if (!target) throw std::logic_error("stored definition names a missing component: " + r.target);
        r.assign(target);
    }
    root_.Loaded();
    for (TComponent* c : order_) c->Loaded();
}

}  // namespace dbaccess
