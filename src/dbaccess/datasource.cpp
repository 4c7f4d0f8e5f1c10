/*
 * Keeps the pointers between a data set, its sources and their links in step, and passes events
 * from the data set down to the links. Whichever side is repointed or destroyed takes itself off
 * the other's list. The event loops walk a copy of links_, since a link that is repointed
 * meanwhile changes the list itself.
 */
#include "datasource.h"

#include <algorithm>

#include "dataset.h"

namespace dbaccess {

TDataLink::~TDataLink() {
    // No events from here: the derived link is already gone.
    if (source_) {
        auto& l = source_->links_;
        l.erase(std::remove(l.begin(), l.end(), this), l.end());
    }
}

void TDataLink::setDataSource(TDataSource* source) {
    if (source == source_) return;
    if (source_) {
        auto& l = source_->links_;
        l.erase(std::remove(l.begin(), l.end(), this), l.end());
    }
    // The new source is in place before the events go out, so a handler that asks for DataSet or
    // Active gets the new answer.
    source_ = source;
    if (source_) source_->links_.push_back(this);
    DataEvent(TDataEvent::deActiveChange, 0);
    DataEvent(TDataEvent::deLayoutChange, 0);
    DataEvent(TDataEvent::deDataSetChange, 0);
}

TDataSet* TDataLink::DataSet() const { return source_ ? source_->DataSet() : nullptr; }

bool TDataLink::Active() const {
    TDataSet* ds = DataSet();
    return ds && source_->Enabled() && ds->Active();
}

bool TDataLink::Edit() {
    TDataSet* ds = DataSet();
    if (!ds || !Active()) return false;
    if (ds->State() == TDataSetState::dsBrowse && source_->AutoEdit()) ds->Edit();
    // The state is read again because Edit may not have run, for instance with AutoEdit off.
    return ds->State() == TDataSetState::dsEdit || ds->State() == TDataSetState::dsInsert;
}

TDataSource::~TDataSource() {
    setDataSet(nullptr);
    for (TDataLink* l : std::vector<TDataLink*>(links_)) l->setDataSource(nullptr);
}

void TDataSource::setDataSet(TDataSet* dataSet) {
    if (dataSet == dataSet_) return;
    if (dataSet_) dataSet_->removeDataSource(this);
    dataSet_ = dataSet;
    if (dataSet_) dataSet_->addDataSource(this);
    for (TDataLink* l : std::vector<TDataLink*>(links_)) {
        l->DataEvent(TDataEvent::deActiveChange, 0);
        l->DataEvent(TDataEvent::deLayoutChange, 0);
        l->DataEvent(TDataEvent::deDataSetChange, 0);
    }
}

void TDataSource::setEnabled(bool v) {
    if (v == enabled_) return;
    enabled_ = v;
    // These go straight to the links: dataEvent would drop them once enabled_ is false, and the
    // links would not learn that they became inactive.
    for (TDataLink* l : std::vector<TDataLink*>(links_)) {
        l->DataEvent(TDataEvent::deActiveChange, 0);
        l->DataEvent(TDataEvent::deDataSetChange, 0);
    }
}

void TDataSource::dataEvent(TDataEvent event, long long info) {
    if (!enabled_) return;
    for (TDataLink* l : std::vector<TDataLink*>(links_)) l->DataEvent(event, info);
}

void TDataSource::Notification(TComponent* component, TOperation operation) {
    TComponent::Notification(component, operation);
    if (operation == TOperation::opRemove && component == dataSet_) setDataSet(nullptr);
}

}  // namespace dbaccess
