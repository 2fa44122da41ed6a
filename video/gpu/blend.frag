#version 440
// The crossfade of two premultiplied layers, each weighted by its own level relative to the
// composition level that the fade overlay applies afterwards.

layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    float progress;
    float previousFactor;
    float currentFactor;
};

layout(binding = 1) uniform sampler2D currentTexture;
layout(binding = 2) uniform sampler2D previousTexture;

void main()
{
    float c = clamp(progress, 0.0, 1.0);
    vec4 previous = texture(previousTexture, qt_TexCoord0) * previousFactor;
    vec4 current = texture(currentTexture, qt_TexCoord0) * currentFactor;
    fragColor = (previous * (1.0 - c) + current * c) * qt_Opacity;
}
