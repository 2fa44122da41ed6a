#version 440
// Packs the composed picture into 8-bit 4:2:2 for the senders: each target texel holds one pixel
// pair of the source line as U, Y0, V, Y1 (BT.709, video range, 16.16 fixed-point weights).
// The two source pixels are read exactly at their centres with a nearest sampler; the chroma
// comes from their average.
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    vec2 sourceSize;
};
layout(binding = 1) uniform sampler2D source;

float luma(vec3 c)
{
    return clamp(16.0 / 255.0 + dot(c, vec3(11966.0, 40254.0, 4064.0)) / 65536.0, 16.0 / 255.0, 235.0 / 255.0);
}

void main()
{
    float x = floor(gl_FragCoord.x);
    float y = floor(gl_FragCoord.y) + 0.5;
    vec3 a = texture(source, vec2(2.0 * x + 0.5, y) / sourceSize).rgb;
    vec3 b = texture(source, vec2(2.0 * x + 1.5, y) / sourceSize).rgb;
    vec3 c = (a + b) * 0.5;
    float u = clamp(128.0 / 255.0 + dot(c, vec3(-6596.0, -22189.0, 28785.0)) / 65536.0, 16.0 / 255.0, 240.0 / 255.0);
    float v = clamp(128.0 / 255.0 + dot(c, vec3(28785.0, -26145.0, -2640.0)) / 65536.0, 16.0 / 255.0, 240.0 / 255.0);
    fragColor = vec4(u, luma(a), v, luma(b));
}
