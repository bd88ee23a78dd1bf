#pragma once

#include <vector>

#include "audio/effects/Vst3Interfaces.h"

// The parameter changes of one block, handed to a plug-in's process: one queue of points per
// parameter. Every queue and point is allocated by setCapacity on the GUI thread before
// processing starts, so the processing thread only fills and clears them; a change that
// finds no room left is dropped (a full queue keeps its newest point instead). Owned by the
// host record by value; the plug-in never owns a reference.
class Vst3ParameterChanges : public vst3::IParameterChanges
{
public:
    // One parameter's points, sorted by sample offset.
    class Queue : public vst3::IParamValueQueue
    {
    public:
        vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
        uint32_t addRef() override { return 1; }
        uint32_t release() override { return 1; }

        vst3::ParamID getParameterId() override { return m_id; }
        int32_t getPointCount() override { return m_count; }
        vst3::tresult getPoint(int32_t index, int32_t& sampleOffset, vst3::ParamValue& value) override;
        vst3::tresult addPoint(int32_t sampleOffset, vst3::ParamValue value, int32_t& index) override;

    private:
        friend class Vst3ParameterChanges;
        struct Point {
            int32_t sampleOffset;
            vst3::ParamValue value;
        };
        vst3::ParamID m_id = 0;
        int32_t m_count = 0;
        std::vector<Point> m_points; // sized once, never grown
    };

    Vst3ParameterChanges() = default;
    Vst3ParameterChanges(const Vst3ParameterChanges&) = delete;
    Vst3ParameterChanges& operator=(const Vst3ParameterChanges&) = delete;

    // GUI thread, while no block runs: room for this many parameters of this many points.
    void setCapacity(int parameterCount, int pointsPerParameter);
    // Empties every queue without freeing.
    void clear();

    vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
    uint32_t addRef() override { return 1; }
    uint32_t release() override { return 1; }

    int32_t getParameterCount() override { return m_count; }
    vst3::IParamValueQueue* getParameterData(int32_t index) override;
    vst3::IParamValueQueue* addParameterData(const vst3::ParamID& id, int32_t& index) override;

private:
    int32_t m_count = 0;
    std::vector<Queue> m_queues; // sized once, never grown
};
