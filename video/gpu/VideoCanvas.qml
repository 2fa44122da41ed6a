// The composition scene: one output picture from the current frame, during a crossfade also the
// outgoing frame, the composition record (crop, shift, rotation, fit, background), the fade
// level and up to sixteen effect passes. Hosts drive it only through the root properties, the
// two video sinks and the texture items named "outputPreview", "nativeCurrentTexture" and
// "nativePreviousTexture".
import QtQuick
import QtMultimedia
import TrevaskLumorin 1.0

Rectangle {
    id: root
    clip: true

    readonly property alias videoSink: loop.currentSink
    readonly property alias previousVideoSink: loop.previousSink

    property bool nativeCurrent: false
    property bool nativePrevious: false
    property bool blendEnabled: false
    property real blendProgress: 1
    property real previousLevel: 1
    property real fadeLevel: 1
    property var effectPasses: []
    property real pixelRatio: 1
    property real effectReferenceWidth: 0
    property real effectReferenceHeight: 0
    property real sourceWidth: 1
    property real sourceHeight: 1
    property real outputWidth: 0
    property real outputHeight: 0
    property real cropTop: 0
    property real cropBottom: 0
    property real cropLeft: 0
    property real cropRight: 0
    property real shiftX: 0
    property real shiftY: 0
    property real layoutRotation: 0
    property string fit: "width"
    property color background: "black"
    property bool noBackground: false
    property bool alphaSupported: false
    property bool deferFade: false
    property bool useOutputTexture: false

    readonly property real compositionLevel: blendEnabled ? (1 - blendProgress) * previousLevel + blendProgress * fadeLevel
                                                          : fadeLevel
    readonly property real sceneWidth: outputWidth > 0 ? outputWidth : width
    readonly property real sceneHeight: outputHeight > 0 ? outputHeight : height
    readonly property bool transparentOutput: noBackground && alphaSupported
    readonly property real cropWidth: sourceWidth * (1 - (cropLeft + cropRight) / 100)
    readonly property real cropHeight: sourceHeight * (1 - (cropTop + cropBottom) / 100)
    readonly property real radians: layoutRotation * Math.PI / 180
    readonly property real rotatedWidth: Math.abs(cropWidth * Math.cos(radians)) + Math.abs(cropHeight * Math.sin(radians))
    readonly property real rotatedHeight: Math.abs(cropWidth * Math.sin(radians)) + Math.abs(cropHeight * Math.cos(radians))
    readonly property real scaleFactor: fit === "height" ? sceneHeight / Math.max(1, rotatedHeight)
                                                         : sceneWidth / Math.max(1, rotatedWidth)

    color: deferFade || transparentOutput ? "transparent" : (noBackground ? "black" : background)

    // One effect pass: renders what it holds into a layer and draws it through the effect shader.
    component FxStage: Item {
        id: stageItem
        property int stage: 0
        readonly property var operations: root.effectPasses.length > stage ? root.effectPasses[stage] : []

        function operationAt(i) {
            const operation = i < operations.length ? operations[i] : null;
            return operation ? Qt.vector4d(operation[0], operation[1], operation[2], operation[3])
                             : Qt.vector4d(-1, 0, 0, 0);
        }

        anchors.fill: parent
        layer.enabled: operations.length > 0 && !root.useOutputTexture
        layer.smooth: true
        layer.textureSize: Qt.size(Math.max(1, Math.ceil(root.sceneWidth * root.pixelRatio)),
                                   Math.max(1, Math.ceil(root.sceneHeight * root.pixelRatio)))
        layer.effect: ShaderEffect {
            readonly property real referenceWidth: root.effectReferenceWidth > 0 ? root.effectReferenceWidth
                                                                                 : root.sceneWidth * root.pixelRatio
            readonly property real referenceHeight: root.effectReferenceHeight > 0 ? root.effectReferenceHeight
                                                                                   : root.sceneHeight * root.pixelRatio
            property real operationCount: stageItem.operations.length
            property point texel: Qt.point(1 / Math.max(1, referenceWidth), 1 / Math.max(1, referenceHeight))
            property vector4d op0: stageItem.operationAt(0)
            property vector4d op1: stageItem.operationAt(1)
            property vector4d op2: stageItem.operationAt(2)
            property vector4d op3: stageItem.operationAt(3)
            property vector4d op4: stageItem.operationAt(4)
            property vector4d op5: stageItem.operationAt(5)
            property vector4d op6: stageItem.operationAt(6)
            property vector4d op7: stageItem.operationAt(7)
            fragmentShader: "qrc:/gpu/effect.frag.qsb"
        }
    }

    // The current frame and, during a crossfade, the outgoing one mixed by the blend shader.
    component LoopVideo: Item {
        readonly property alias currentSink: currentOutput.videoSink
        readonly property alias previousSink: previousOutput.videoSink

        Item {
            id: currentLayer
            anchors.fill: parent
            VideoOutput {
                id: currentOutput
                anchors.fill: parent
                fillMode: VideoOutput.Stretch
                visible: !root.nativeCurrent
            }
            SharedOutputTexture {
                objectName: "nativeCurrentTexture"
                anchors.fill: parent
                visible: root.nativeCurrent
            }
        }
        Item {
            id: previousLayer
            anchors.fill: parent
            visible: root.blendEnabled
            VideoOutput {
                id: previousOutput
                anchors.fill: parent
                fillMode: VideoOutput.Stretch
                visible: !root.nativePrevious
            }
            SharedOutputTexture {
                objectName: "nativePreviousTexture"
                anchors.fill: parent
                visible: root.nativePrevious
            }
        }
        ShaderEffectSource {
            id: currentCapture
            sourceItem: currentLayer
            hideSource: root.blendEnabled
            live: root.blendEnabled
            visible: false
        }
        ShaderEffectSource {
            id: previousCapture
            sourceItem: previousLayer
            hideSource: true
            live: root.blendEnabled
            visible: false
        }
        ShaderEffect {
            anchors.fill: parent
            visible: root.blendEnabled
            property variant currentTexture: currentCapture
            property variant previousTexture: previousCapture
            property real progress: root.blendProgress
            property real previousFactor: root.previousLevel / Math.max(0.00001, root.compositionLevel)
            property real currentFactor: root.fadeLevel / Math.max(0.00001, root.compositionLevel)
            fragmentShader: "qrc:/gpu/blend.frag.qsb"
        }
    }

    FxStage { stage: 15
    FxStage { stage: 14
    FxStage { stage: 13
    FxStage { stage: 12
    FxStage { stage: 11
    FxStage { stage: 10
    FxStage { stage: 9
    FxStage { stage: 8
    FxStage { stage: 7
    FxStage { stage: 6
    FxStage { stage: 5
    FxStage { stage: 4
    FxStage { stage: 3
    FxStage { stage: 2
    FxStage { stage: 1
    FxStage { stage: 0
        Item {
            id: cropItem
            clip: true
            visible: !root.useOutputTexture
            width: root.cropWidth * root.scaleFactor
            height: root.cropHeight * root.scaleFactor
            x: (root.sceneWidth - width) / 2 + root.sceneWidth * root.shiftX / 100
            y: (root.sceneHeight - height) / 2 + root.sceneHeight * root.shiftY / 100
            rotation: root.layoutRotation
            opacity: root.transparentOutput && !root.deferFade ? root.compositionLevel : 1

            LoopVideo {
                id: loop
                x: -root.sourceWidth * root.cropLeft / 100 * root.scaleFactor
                y: -root.sourceHeight * root.cropTop / 100 * root.scaleFactor
                width: root.sourceWidth * root.scaleFactor
                height: root.sourceHeight * root.scaleFactor
            }
        }
    }}}}}}}}}}}}}}}}

    Rectangle {
        anchors.fill: parent
        color: "black"
        visible: !root.useOutputTexture
        opacity: root.transparentOutput || root.deferFade ? 0 : 1 - root.compositionLevel
    }

    SharedOutputTexture {
        objectName: "outputPreview"
        anchors.fill: parent
        visible: root.useOutputTexture
    }
}
