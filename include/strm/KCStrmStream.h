#pragma once

#include <strm/StrmInterfaces.h>
#include <strm/KCStrmSelection.h>
#include <strm/base/KCBaseTimeDiff.h>
#include <strm/base/KCBaseUnit.h>
#include <strm/export.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Base of every stream kind: a list of shared channels, the sync stretch and offset that place
// the stream on the common time axis, one selection and a handle for the host. Start, end and
// value range are derived from the channels.
class STRM_EXPORT KCStrmStream : public KCIStrmStream {
public:
    KCStrmStream(const KCBaseUnit& unit, const std::wstring& name);
    // Copies list the same channel objects, which go on reading the stream they were built for;
    // the selection is copied as a value.
    KCStrmStream(const KCStrmStream& other);
    KCStrmStream& operator=(const KCStrmStream& other);

    double GetSyncStretch() const override;
    void SetSyncStretch(double stretch) override;
    KCBaseTimeDiff GetSyncOffset() const override;
    void SetSyncOffset(const KCBaseTimeDiff& offset) override;
    size_t GetNrOfChannels() const override;
    void AddChannel(std::shared_ptr<KCIStrmChannel> channel) override;
    std::shared_ptr<KCIStrmChannel> GetChannel(size_t index) const override;
    KCBaseTimeDiff GetStart() const override;
    KCBaseTimeDiff GetEnd() const override;
    double GetMinValue() const override;
    double GetMaxValue() const override;
    const KCStrmSelection* GetSelection() const override;
    void AddInterval(const KCBaseTimeDiff& start, const KCBaseTimeDiff& end) override;
    void AddTimeBin(const KCBaseTimeDiff& start, const KCBaseTimeDiff& end) override;
    void ClearSelection() override;
    void SetSelectionDataSource(KCIStrmSelectionSource* source) override;
    KCBaseUnit GetUnit() const override;
    std::wstring GetUnitString() const override;
    std::wstring GetName() const override;
    void SetName(const std::wstring& name) override;
    Strm::EStreamType GetType() const override;
    void SetType(Strm::EStreamType type) override;
    std::int32_t GetStreamHandle() const override;
    bool HasDataSource() const override;
    ~KCStrmStream() override;

    void ResetTimeBins();
    void SetStreamHandle(std::int32_t handle);

protected:
    std::vector<std::shared_ptr<KCIStrmChannel>> m_vecChannels;
    KCBaseUnit m_uUnit;
    std::wstring m_strName;
    Strm::EStreamType m_eType = Strm::eStreamTypeUnspecified;
    double m_dSyncStretch = 1.0;
    KCBaseTimeDiff m_tdSyncOffset;
    KCStrmSelection m_Selection;
    std::int32_t m_lStreamHandle = -1;
};
