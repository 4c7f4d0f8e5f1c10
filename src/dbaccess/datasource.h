// TDataSource and TDataLink: how anything (the grid) follows a data set. The data set sends its
// events to the data sources that point at it; each data source passes them on to its links.
#pragma once

#include <vector>

#include "component.h"

namespace dbaccess {

class TDataSet;
class TDataSource;
class TField;

enum class TDataEvent {
    deFieldChange,     // a field of the current record changed (info: the column index)
    deRecordChange,    // the current record's values changed as a whole
    deDataSetChange,   // rows, order or count changed: show everything again
    deDataSetScroll,   // the current record moved (info: the distance, an int)
    deLayoutChange,    // the fields changed (after an open)
    deUpdateRecord,    // write pending editor text into the fields now
    deUpdateState,     // the state changed (browse, edit, insert, inactive)
    deCheckBrowseMode, // the data set is about to leave the current record
    deRowsFetched,     // rows were added at the end by fetching (info: the first new record)
    deActiveChange     // opened or closed
};

class TDataLink {
public:
    TDataLink() = default;
    virtual ~TDataLink();
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;

    TDataSource* DataSource() const { return source_; }
    void setDataSource(TDataSource* source);
    TDataSet* DataSet() const;
    bool Active() const;
    // Puts the data set into edit mode if the source allows it (AutoEdit); true when editing.
    bool Edit();

    virtual void DataEvent(TDataEvent event, long long info) = 0;

private:
    TDataSource* source_ = nullptr;
};

class TDataSource : public TComponent {
public:
    explicit TDataSource(TComponent* owner = nullptr) : TComponent(owner) {}
    ~TDataSource() override;

    TDataSet* DataSet() const { return dataSet_; }
    void setDataSet(TDataSet* dataSet);
    bool AutoEdit() const { return autoEdit_; }
    void setAutoEdit(bool v) { autoEdit_ = v; }
    bool Enabled() const { return enabled_; }
    void setEnabled(bool v);

    // Called by the data set.
    void dataEvent(TDataEvent event, long long info);

protected:
    void Notification(TComponent* component, TOperation operation) override;

private:
    friend class TDataLink;
    TDataSet* dataSet_ = nullptr;
    bool autoEdit_ = true;
    bool enabled_ = true;
    std::vector<TDataLink*> links_;
};

}  // namespace dbaccess
