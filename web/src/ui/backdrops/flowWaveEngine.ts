// The live sea: 120,801 points of a flattened sphere rolling as noise waves, a few drifting specks,
// bloom, a gamma step and a flame haze over the frame. All motion is computed on the GPU; the
// frame loop only moves a handful of inputs, the camera and five eased colours, and allocates nothing.
import {
  AdditiveBlending,
  BufferAttribute,
  BufferGeometry,
  Color,
  Group,
  LinearSRGBColorSpace,
  PerspectiveCamera,
  Points,
  Raycaster,
  Scene,
  ShaderMaterial,
  Vector2,
  Vector3,
  WebGLRenderer,
} from "three";
import { EffectComposer } from "three/examples/jsm/postprocessing/EffectComposer.js";
import { RenderPass } from "three/examples/jsm/postprocessing/RenderPass.js";
import { ShaderPass } from "three/examples/jsm/postprocessing/ShaderPass.js";
import { UnrealBloomPass } from "three/examples/jsm/postprocessing/UnrealBloomPass.js";
import { SIMPLEX_NOISE } from "../simplexNoise";
import { INITIAL_SEA_TARGETS, SEA_MASK_STOPS, SEA_OPACITY, type SeaDepth, type SeaTargetKey } from "./sea";
import { canvasAntialias, pacedLoop, seaBufferScale, softwareRenderer } from "../framePacing";
import {
  CAMERA_FAR,
  CAMERA_FOV,
  CAMERA_NEAR,
  CREST_CAP,
  ORB_DIP,
  placeSeaCamera,
  REPEL_STRENGTH,
  SEA_GROUP_POSITION,
  SEA_SCALE,
  SEA_Y,
  seaPointsInView,
  seaSpherePositions,
  WAVE_HEIGHT,
} from "./seaView";

const POINTER_REST_MS = 3_000;
const MAX_STEP_S = 0.05;
const COLOUR_RATE = 2.5;
const FLOW = 0.45;

const SEA_VERTEX = /* glsl */ `
${SIMPLEX_NOISE}
uniform float uTime, uStream, uFlow, uWaveHeight, uCrestCap, uScale, uActivity, uRepelRadius, uRepelStrength;
uniform float uSize, uOrbRadius, uAspect, uOrbDip, uPointScale, uPointMin;
uniform vec3 uCursor, uLow, uHigh;
uniform vec2 uOrbNdc;
varying vec3 vColor;
varying float vFade;
void main(){
  vec3 p=position;
  vec3 w=vec3(13.0*p.x+6.0*p.y,0.0,25.0*p.z);
  float zs=w.z+uStream;
  float n=2.0*snoise(vec3(0.08*w.x,0.08*zs,0.15*uFlow*uTime))+0.8*snoise(vec3(0.16*w.x,0.16*zs,0.3*uFlow*uTime));
  w.y=min(n*uWaveHeight,uCrestCap);
  vec4 world=modelMatrix*vec4(w*uScale,1.0);
  vec3 d=world.xyz-uCursor;
  world.xyz+=normalize(d+vec3(0.0001))*smoothstep(uRepelRadius,0.0,length(d))*uRepelStrength*uActivity;
  vec3 col=mix(uLow,uHigh,clamp(smoothstep(-3.0,3.0,p.y+0.5*p.x),0.0,1.0));
  vec4 mv=viewMatrix*world;
  gl_PointSize=max(uSize*10.0/(-mv.z)*uPointScale,uPointMin);
  vec4 clip=projectionMatrix*mv;
  vec2 diff=clip.xy/clip.w-uOrbNdc;
  diff.x*=uAspect;
  float r=1.0-smoothstep(0.55*uOrbRadius,1.5*uOrbRadius,length(diff));
  world.y-=r*r*uOrbDip;
  gl_Position=projectionMatrix*viewMatrix*world;
  vFade=1.0-0.8*r;
  col*=1.0-0.85*smoothstep(0.12,0.9,r);
  col+=uHigh*0.4*smoothstep(0.02,0.3,r)*(1.0-smoothstep(0.3,0.7,r));
  vColor=col;
}`;

const SEA_FRAGMENT = /* glsl */ `
uniform float uOpacity, uBrightness, uAppear;
varying vec3 vColor;
varying float vFade;
void main(){
  float d=length(gl_PointCoord-0.5);
  if(d>0.5) discard;
  gl_FragColor=vec4(vColor*uBrightness,smoothstep(0.5,0.1,d)*vFade*uOpacity*uAppear);
}`;

const ATMO_VERTEX = /* glsl */ `
attribute float aSize;
uniform float uT, uCanvasH;
varying float vVis;
vec3 W(vec3 p,float T){
  p*=2.0;
  float c=0.9,a=1.9,b=0.02,s=0.05;
  p.x+=c*sin(s*T+a*p.y)+b*T; p.y+=c*cos(s*T+a*p.x);
  p.y+=c*sin(s*T+a*p.z)+b*T; p.z+=c*cos(s*T+a*p.y);
  p.z+=c*sin(s*T+a*p.x)+b*T; p.x+=c*cos(s*T+a*p.z);
  return cos(p+vec3(1.0,2.0,4.0));
}
void main(){
  vec3 v=4.0*position+1.2*W(position,uT);
  vec4 mv=modelViewMatrix*vec4(v,1.0);
  float dist=-mv.z;
  vVis=(1.0-smoothstep(5.0,6.5,length(v)))*smoothstep(0.0,0.5,dist);
  gl_PointSize=max(aSize*uCanvasH/900.0/max(dist,0.0001),1.0);
  gl_Position=projectionMatrix*mv;
}`;

const ATMO_FRAGMENT = /* glsl */ `
uniform vec3 uAtmo;
varying float vVis;
void main(){
  float i=smoothstep(0.5,0.0,length(gl_PointCoord-0.5));
  gl_FragColor=vec4(uAtmo*i,i*vVis*0.6);
}`;

const FLAME_FRAGMENT = /* glsl */ `
uniform sampler2D tDiffuse;
uniform float uTime, uFlameAmt;
uniform vec3 uFlameA, uFlameB, uBg;
uniform float uMasked, uOpacity;
uniform vec2 uMaskStops[6];
varying vec2 vUv;
vec3 F(vec3 p,float t){
  p*=2.0;
  float c=0.8,a=1.9,b=0.7;
  p.x+=c*sin(t+a*p.y)+b*t; p.y+=c*cos(t+a*p.x);
  p.y+=c*sin(t+a*p.z)+b*t; p.z+=c*cos(t+a*p.y);
  p.z+=c*sin(t+a*p.x)+b*t; p.x+=c*cos(t+a*p.z);
  return 0.5+0.5*cos(p+vec3(1.0,2.0,4.0));
}
void main(){
  vec2 u=vUv*2.0-1.0;
  vec3 w=pow(F(vec3(u.x,sin(u.y),u.y),1.5*uTime),vec3(1.5));
  vec3 flame=1.5*uFlameA*w.x*w.y+uFlameB*w.z;
  float m=smoothstep(-0.7,1.0,-u.y*u.x);
  flame*=smoothstep(0.25,1.0,abs(u.y))*m*m;
  // The gamma step of the frame so far, here rather than in a full pass of its own.
  vec3 rgb=uBg*(1.0-0.4*length(u))+uFlameAmt*flame+sRGBTransferOETF(texture2D(tDiffuse,vUv)).rgb;
  float a=1.0;
  if(uMasked>0.5){
    // The layer's mask (an elliptic gradient, sea.ts) and opacity, premultiplied.
    float t=length(vec2((vUv.x-0.5)/1.3,(vUv.y+0.08)/0.88));
    a=uMaskStops[5].y;
    for(int i=5;i>0;i--) if(t<uMaskStops[i].x) a=mix(uMaskStops[i-1].y,uMaskStops[i].y,clamp((t-uMaskStops[i-1].x)/max(uMaskStops[i].x-uMaskStops[i-1].x,1e-5),0.0,1.0));
    a*=uOpacity;
  }
  gl_FragColor=vec4(rgb*a,a);
}`;

const PASS_VERTEX = /* glsl */ `varying vec2 vUv; void main(){ vUv=uv; gl_Position=projectionMatrix*modelViewMatrix*vec4(position,1.0); }`;

export interface FlowWave {
  canvas: HTMLCanvasElement;
  /** New colour targets (engine colours in the linear working space); eased towards per frame. */
  setTargets(targets: Partial<Record<SeaTargetKey, Color>>): void;
  /** Stops drawing frames while nobody can see the sea, and picks up where it was. */
  setPaused(paused: boolean): void;
  /** Whether the canvas carries the layer's mask and opacity itself (the layer then has none). */
  masksItself: boolean;
  stop(): void;
}

/** Raw hex components (each byte / 255), the shader inputs' starting values. */
function rawColor(hex: string): Color {
  const n = parseInt(hex.slice(1), 16);
  return new Color().setRGB(((n >> 16) & 255) / 255, ((n >> 8) & 255) / 255, (n & 255) / 255, LinearSRGBColorSpace);
}

/** The mask's stops as six shader inputs, the last repeated. */
function maskStops(depth: SeaDepth): Vector2[] {
  const stops = SEA_MASK_STOPS[depth];
  return Array.from({ length: 6 }, (_, i) => new Vector2(...stops[Math.min(i, stops.length - 1)]!));
}

/**
 * Starts the live sea in `container`. Throws when the renderer cannot be made (the caller falls
 * back). Under a software renderer the sea draws its depth's mask and opacity into a transparent
 * canvas: the compositor's mask costs a full-window pass of its own on every frame there.
 */
export function startFlowWave(container: HTMLElement, depth: SeaDepth = "world"): FlowWave {
  const canvas = document.createElement("canvas");
  canvas.style.cssText = "position:absolute;inset:0;width:100%;height:100%;display:block";
  container.appendChild(canvas);
  const bufferScale = seaBufferScale();
  const masksItself = softwareRenderer();
  let renderer: WebGLRenderer;
  try {
    renderer = new WebGLRenderer({ canvas, antialias: canvasAntialias(), alpha: masksItself });
  } catch (e) {
    canvas.remove();
    throw e;
  }
  renderer.outputColorSpace = LinearSRGBColorSpace;
  renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2) * bufferScale);

  const scene = new Scene();
  scene.background = new Color(0x000000);
  const camera = new PerspectiveCamera(CAMERA_FOV, 1, CAMERA_NEAR, CAMERA_FAR);
  placeSeaCamera(camera, 0, 0);

  // Targets in the engine's linear space; the uniforms start from the raw components.
  const targets = Object.fromEntries(Object.entries(INITIAL_SEA_TARGETS).map(([k, hex]) => [k, new Color(hex)])) as Record<
    SeaTargetKey,
    Color
  >;
  const colours = Object.fromEntries(Object.entries(INITIAL_SEA_TARGETS).map(([k, hex]) => [k, rawColor(hex)])) as Record<
    SeaTargetKey,
    Color
  >;

  const seaGeometry = new BufferGeometry();
  const seaPositions = seaSpherePositions();
  seaGeometry.setAttribute("position", new BufferAttribute(seaPositions, 3));
  const seaUniforms = {
    uTime: { value: 0 },
    uStream: { value: 0 },
    uFlow: { value: FLOW },
    uWaveHeight: { value: WAVE_HEIGHT },
    uCrestCap: { value: CREST_CAP },
    uScale: { value: SEA_SCALE },
    uActivity: { value: 0 },
    uRepelRadius: { value: 7 },
    uRepelStrength: { value: REPEL_STRENGTH },
    uSize: { value: 5.5 },
    uPointScale: { value: 1 },
    uPointMin: { value: 1.5 },
    uOrbRadius: { value: 0.2 },
    uAspect: { value: 1 },
    uOrbDip: { value: ORB_DIP },
    uCursor: { value: new Vector3() },
    uLow: { value: colours.low },
    uHigh: { value: colours.high },
    uOrbNdc: { value: new Vector2() },
    uOpacity: { value: 0.22 },
    uBrightness: { value: 0.3 },
    uAppear: { value: 0 },
  };
  const seaMaterial = new ShaderMaterial({
    uniforms: seaUniforms,
    vertexShader: SEA_VERTEX,
    fragmentShader: SEA_FRAGMENT,
    transparent: true,
    depthWrite: false,
    blending: AdditiveBlending,
  });
  const sea = new Points(seaGeometry, seaMaterial);
  sea.frustumCulled = false;
  const seaGroup = new Group();
  seaGroup.position.set(...SEA_GROUP_POSITION);
  seaGroup.add(sea);
  scene.add(seaGroup);

  const ATMO_COUNT = 40;
  const atmoPositions = new Float32Array(ATMO_COUNT * 3);
  const atmoSizes = new Float32Array(ATMO_COUNT);
  for (let i = 0; i < ATMO_COUNT; i++) {
    for (let k = 0; k < 3; k++) atmoPositions[i * 3 + k] = Math.random() * 2 - 1;
    atmoSizes[i] = 24 * (0.4 + Math.random());
  }
  const atmoGeometry = new BufferGeometry();
  atmoGeometry.setAttribute("position", new BufferAttribute(atmoPositions, 3));
  atmoGeometry.setAttribute("aSize", new BufferAttribute(atmoSizes, 1));
  const atmoUniforms = { uT: { value: 0 }, uCanvasH: { value: 1 }, uAtmo: { value: colours.atmo } };
  const atmoMaterial = new ShaderMaterial({
    uniforms: atmoUniforms,
    vertexShader: ATMO_VERTEX,
    fragmentShader: ATMO_FRAGMENT,
    transparent: true,
    depthTest: false,
    depthWrite: false,
    blending: AdditiveBlending,
  });
  const atmo = new Points(atmoGeometry, atmoMaterial);
  atmo.frustumCulled = false;
  const atmoGroup = new Group();
  atmoGroup.add(atmo);
  scene.add(atmoGroup);

  const composer = new EffectComposer(renderer);
  composer.addPass(new RenderPass(scene, camera));
  const bloom = new UnrealBloomPass(new Vector2(1, 1), 0.28, 0.55, 0);
  composer.addPass(bloom);
  const flameUniforms = {
    tDiffuse: { value: null },
    uTime: { value: 0 },
    uFlameAmt: { value: 0.2 },
    uFlameA: { value: colours.flameA },
    uFlameB: { value: colours.flameB },
    uBg: { value: rawColor("#06080C") },
    uMasked: { value: masksItself ? 1 : 0 },
    uOpacity: { value: SEA_OPACITY },
    uMaskStops: { value: maskStops(depth) },
  };
  const flame = new ShaderPass(new ShaderMaterial({ uniforms: flameUniforms, vertexShader: PASS_VERTEX, fragmentShader: FLAME_FRAGMENT }));
  composer.addPass(flame);

  // Pointer and cursor scratch, made once.
  const rawPointer = new Vector2();
  const pointer = new Vector2();
  const target = new Vector3();
  const cursor = seaUniforms.uCursor.value;
  const raycaster = new Raycaster();
  let pointerActive = false;
  let lastMove = 0;
  const onMove = (e: MouseEvent) => {
    // Kept inside the window's edges (a drag reports beyond them): the points drawn are those the
    // camera can see from there.
    const x = Math.min(Math.max(e.clientX / Math.max(window.innerWidth, 1), 0), 1);
    const y = Math.min(Math.max(e.clientY / Math.max(window.innerHeight, 1), 0), 1);
    rawPointer.set(x * 2 - 1, -(y * 2 - 1));
    pointerActive = true;
    lastMove = performance.now();
  };
  const onOut = () => {
    pointerActive = false;
  };
  window.addEventListener("mousemove", onMove, { passive: true });
  window.addEventListener("mouseout", onOut);

  const focusCamera = new PerspectiveCamera(50, 1, 0.1, 100);
  const orbEdge = new Vector3();
  let keptForAspect = 0;
  const size = () => {
    const w = container.clientWidth || 1;
    const h = container.clientHeight || 1;
    const full = Math.min(window.devicePixelRatio || 1, 2);
    const pr = full * bufferScale;
    renderer.setPixelRatio(pr);
    renderer.setSize(w, h, false);
    composer.setPixelRatio(pr);
    composer.setSize(w, h);
    // The bloom's blur reaches a fixed number of its own pixels: kept at the full resolution, it
    // spreads as far on the screen whatever the buffer's scale.
    if (bufferScale !== 1) bloom.setSize(w * full, h * full);
    seaUniforms.uPointScale.value = bufferScale;
    // A point under a pixel may not be drawn at all: the smallest stay one pixel of the buffer.
    seaUniforms.uPointMin.value = Math.max(1.5 * bufferScale, 1);
    camera.aspect = w / h;
    camera.updateProjectionMatrix();
    // Worked out for the next quarter step of aspect up (a wider view keeps more), so that a
    // window being resized does not redo it on every size.
    const aspectStep = Math.ceil((w / h) * 4) / 4;
    if (aspectStep !== keptForAspect) {
      keptForAspect = aspectStep;
      // The buffers of the last list go with it (the points are uploaded again on the next frame).
      seaGeometry.dispose();
      seaGeometry.setIndex(new BufferAttribute(seaPointsInView(seaPositions, aspectStep), 1));
    }
    atmoUniforms.uCanvasH.value = h * pr;
    seaUniforms.uAspect.value = w / h;
    focusCamera.aspect = w / h;
    focusCamera.position.set(0, 3.4, 5.1);
    focusCamera.lookAt(0, -0.35, 0);
    focusCamera.updateProjectionMatrix();
    focusCamera.updateMatrixWorld();
    const centre = orbEdge.set(0, 0, 0).project(focusCamera);
    const cx = centre.x;
    seaUniforms.uOrbNdc.value.set(centre.x, centre.y);
    const edge = orbEdge.set(1.25 * 1.224, 0, 0).project(focusCamera);
    seaUniforms.uOrbRadius.value = Math.abs(edge.x - cx) * (w / h);
  };
  const observer = new ResizeObserver(size);
  observer.observe(container);
  size();

  const started = performance.now();
  let last = started;
  const tick = () => {
    const now = performance.now();
    pointer.x += (rawPointer.x - pointer.x) * 0.06;
    pointer.y += (rawPointer.y - pointer.y) * 0.06;
    const dt = Math.min((now - last) / 1000, MAX_STEP_S);
    last = now;
    const t = now / 1000;
    const ease = 1 - Math.exp(-COLOUR_RATE * dt);
    for (const key of Object.keys(colours) as SeaTargetKey[]) colours[key].lerp(targets[key], ease);
    seaUniforms.uTime.value = t;
    seaUniforms.uStream.value += dt * FLOW * 2 * 4;
    seaUniforms.uWaveHeight.value = WAVE_HEIGHT;
    placeSeaCamera(camera, pointer.x, pointer.y);
    target.set(0, 0, 0);
    if (pointerActive) {
      raycaster.setFromCamera(pointer, camera);
      const { origin, direction } = raycaster.ray;
      if (Math.abs(direction.y) > 0.0001) {
        const along = (SEA_Y - origin.y) / direction.y;
        if (along > 0) target.copy(direction).multiplyScalar(along).add(origin);
      }
    }
    cursor.lerp(target, 0.12);
    const goal = pointerActive && now - lastMove < POINTER_REST_MS ? 1 : 0;
    seaUniforms.uActivity.value += (goal - seaUniforms.uActivity.value) * 0.06;
    seaUniforms.uAppear.value = Math.min(1, Math.max(0, ((now - started) / 1000 - 0.2) / 1.4));
    atmoUniforms.uT.value = t * 8;
    atmoGroup.position.copy(camera.position);
    flameUniforms.uTime.value = t;
    composer.render();
  };
  // At the display's rate on a GPU, bounded under a software renderer (framePacing.ts).
  const loop = pacedLoop(tick);
  loop.start();
  let paused = false;

  return {
    canvas,
    masksItself,
    setTargets(next) {
      for (const [k, c] of Object.entries(next)) if (c) targets[k as SeaTargetKey].copy(c);
    },
    setPaused(next) {
      if (next === paused) return;
      paused = next;
      loop.stop();
      if (paused) return;
      last = performance.now();
      loop.start();
    },
    stop() {
      loop.stop();
      observer.disconnect();
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseout", onOut);
      seaGeometry.dispose();
      seaMaterial.dispose();
      atmoGeometry.dispose();
      atmoMaterial.dispose();
      bloom.dispose();
      flame.dispose();
      composer.dispose();
      renderer.dispose();
      canvas.remove();
    },
  };
}
