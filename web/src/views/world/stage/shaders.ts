// The point shaders of the orbs and of the dispatch arms. Everything that moves is computed here
// from a fixed geometry; per frame only a handful of uniforms change.

import { SIMPLEX_NOISE } from "../../../ui/simplexNoise";

export const ORB_VERTEX = /* glsl */ `
uniform float uTime;
uniform float uRadius;
uniform float uVoice;
uniform float uNoise;
uniform float uBirth;
uniform float uDissolve;
uniform float uSweep;
uniform float uFocusScale;
uniform float uObjScale;
uniform float uPixelRatio;
uniform vec3 uParentPos;
uniform vec3 uBirthOrigin;
uniform vec3 uDimples[8];
uniform int uDimpleCount;
varying float vDepth;
varying float vAlpha;
varying float vGlow;
varying vec3 vBase;
${SIMPLEX_NOISE}
vec3 curl(vec3 p) {
  float e = 0.1;
  vec3 dx = vec3(e, 0.0, 0.0);
  vec3 dy = vec3(0.0, e, 0.0);
  vec3 dz = vec3(0.0, 0.0, e);
  float nx = snoise(p + dx) - snoise(p - dx);
  float ny = snoise(p + dy) - snoise(p - dy);
  float nz = snoise(p + dz) - snoise(p - dz);
  return normalize(vec3(ny - nz, nx - nz, nx - ny) + 1e-5);
}
void main() {
  vec3 b = normalize(position);
  vBase = b;
  float wave = uNoise * sin(3.0 * b.x + 0.8 * uTime) * sin(2.0 * b.y + 0.6 * uTime);
  vec3 p = b * uRadius + b * wave;
  float glow = 0.0;
  if (uSweep > 0.0) {
    float burst = uSweep < 0.3 ? smoothstep(0.0, 0.3, uSweep) : 1.0 - smoothstep(0.3, 1.0, uSweep);
    for (int i = 0; i < 8; i++) {
      if (i < uDimpleCount) glow = max(glow, smoothstep(0.9, 0.97, dot(b, uDimples[i])) * burst * 1.2);
    }
  }
  vGlow = glow;
  p *= 1.0 + 0.15 * uVoice;
  p = mix(uParentPos + uBirthOrigin, p, smoothstep(0.0, 1.0, uBirth));
  if (uDissolve > 0.0) p += curl(2.0 * b + 0.5 * uTime) * 3.0 * uDissolve * uDissolve;
  float depth = 0.5 * (b.z + 1.0);
  vDepth = depth;
  float size = mix(1.375, 3.125, depth) * (1.0 + 0.29 * (1.0 - smoothstep(0.0, 0.7, uBirth)));
  size = mix(size, 0.05, uDissolve) * (1.0 + 0.2 * uVoice);
  vec4 mv = modelViewMatrix * vec4(p, 1.0);
  gl_PointSize = size * 8.0 / max(0.001, -mv.z) * uFocusScale * min(1.0, uObjScale) * uPixelRatio;
  gl_Position = projectionMatrix * mv;
  vAlpha = (1.0 - uDissolve) * smoothstep(0.0, 0.3, uBirth);
}
`;

export const ORB_FRAGMENT = /* glsl */ `
uniform vec3 uEquator;
uniform vec3 uPole;
uniform float uBrightness;
uniform float uBirth;
varying float vDepth;
varying float vAlpha;
varying float vGlow;
varying vec3 vBase;
void main() {
  vec2 c = gl_PointCoord - 0.5;
  float r = length(c);
  if (r > 0.5) discard;
  float intensity = (1.0 - smoothstep(0.0, 0.35, r)) + 0.4 * (1.0 - smoothstep(0.1, 0.5, r)) + 0.25 * (1.0 - smoothstep(0.0, 0.5, r));
  vec3 col = mix(uEquator, uPole, abs(vBase.y));
  float g = 1.0 - smoothstep(0.0, 0.7, uBirth);
  col = mix(col, vec3(1.0, 0.95, 0.9), 0.24 * g);
  float birthBright = 1.0 + 0.3 * g;
  float depthAlpha = 0.18 + 0.67 * vDepth;
  float glowFactor = vDepth > 0.45 ? 1.0 + 1.2 * (vDepth - 0.45) : 0.7;
  col = mix(col, vec3(1.0), 0.25 * vGlow);
  float sweepBright = 1.0 + 0.7 * vGlow;
  float lum = dot(col, vec3(0.299, 0.587, 0.114));
  float comp = mix(1.0, 0.7, lum);
  gl_FragColor = vec4(col * uBrightness * birthBright * glowFactor * sweepBright * intensity * comp, intensity * vAlpha * depthAlpha);
}
`;

export const ARM_VERTEX = /* glsl */ `
uniform float uTime;
uniform float uChildOffset;
uniform float uNoise;
uniform float uPixelRatio;
attribute float aT;
varying float vT;
varying float vThreshold;
void main() {
  vec3 base = position;
  float t = aT;
  vT = t;
  float flow = 0.05 * sin(0.8 * uTime + 12.0 * t) + 0.03 * sin(1.3 * uTime + 7.0 * t);
  vec3 p = base + normalize(base + 1e-5) * flow * sin(3.14159265 * t);
  float pw = sin(3.0 * base.x + 0.8 * uTime) * sin(2.0 * base.y + 0.6 * uTime);
  float tc = uTime + uChildOffset;
  float cw = sin(3.0 * base.x + 0.8 * tc) * sin(2.0 * base.y + 0.6 * tc);
  p += vec3(1.0, 0.7, 0.5) * pw * uNoise * (1.0 - smoothstep(0.0, 0.6, t));
  p += vec3(0.5, 1.0, 0.7) * cw * uNoise * smoothstep(0.4, 1.0, t);
  float n = fract(sin(dot(base.xy, vec2(12.9898, 78.233))) * 43758.5453);
  vThreshold = mix(1.0 - t, n, 0.4);
  float size = t < 0.4 ? mix(2.5, 0.8, pow(t / 0.4, 2.0)) : mix(0.8, 2.8, pow((t - 0.4) / 0.6, 3.0));
  vec4 mv = modelViewMatrix * vec4(p, 1.0);
  gl_PointSize = size * 8.0 / max(0.001, -mv.z) * uPixelRatio;
  gl_Position = projectionMatrix * mv;
}
`;

export const ARM_FRAGMENT = /* glsl */ `
uniform vec3 uParentColor;
uniform vec3 uChildColor;
uniform float uBirth;
uniform float uFront;
uniform float uBrightness;
varying float vT;
varying float vThreshold;
void main() {
  if (vT > uBirth || vThreshold > uFront) discard;
  vec2 c = gl_PointCoord - 0.5;
  float r = length(c);
  if (r > 0.5) discard;
  float glow = 1.0 - smoothstep(0.0, 0.5, r);
  vec3 col = mix(uParentColor, uChildColor, vT);
  float armBright = 0.5 + 0.8 * vT * vT;
  float sweep = 0.0;
  if (uBirth < 0.95) {
    sweep = 0.4 * smoothstep(vT - 0.2, vT, uBirth);
    col = mix(col, vec3(1.0, 0.95, 0.9), 0.3 * sweep);
  }
  float n = fract(sin(dot(gl_FragCoord.xy, vec2(12.9898, 78.233))) * 43758.5453);
  float th = mix(1.0 - vT, n, 0.4);
  float margin = clamp((uFront - th) / 0.3, 0.0, 1.0);
  float bright = clamp((uFront + 0.12 - th) / 0.3, 0.0, 1.0);
  gl_FragColor = vec4(col * uBrightness * (armBright + sweep) * bright * glow, glow * 0.7 * margin);
}
`;
