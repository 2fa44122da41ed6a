#version 440
// A frame from CPU memory, uploaded plane by plane, as RGB: one bilinear sample per plane at uv,
// so a target smaller than the frame scales it down. Y' from plane 0; chroma from plane 1 red
// and green when interleaved (`mode.x`), else from the red of planes 1 and 2, swapped when
// `mode.y` is set; `mode.z` is the black level. `coefficients` hold Kr, Kb and the luma and
// chroma scales of the frame's range.
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform Orientation {
    vec4 orientation;
};
layout(std140, binding = 1) uniform Conversion {
    vec4 mode;
    vec4 coefficients;
};
layout(binding = 2) uniform sampler2D plane0;
layout(binding = 3) uniform sampler2D plane1;
layout(binding = 4) uniform sampler2D plane2;

void main()
{
    float luma = texture(plane0, uv).r;
    vec2 chroma = mode.x > 0.0 ? texture(plane1, uv).rg : vec2(texture(plane1, uv).r, texture(plane2, uv).r);
    if (mode.y > 0.0)
        chroma = chroma.yx;
    float kr = coefficients.x;
    float kb = coefficients.y;
    float kg = 1.0 - kr - kb;
    float y = (luma - mode.z) * coefficients.z;
    vec2 c = (chroma - 128.0 / 255.0) * coefficients.w;
    float r = y + 2.0 * (1.0 - kr) * c.y;
    float b = y + 2.0 * (1.0 - kb) * c.x;
    float g = y - 2.0 * kb * (1.0 - kb) / kg * c.x - 2.0 * kr * (1.0 - kr) / kg * c.y;
    fragColor = vec4(clamp(vec3(r, g, b), 0.0, 1.0), 1.0);
}
