// Where the live sea lies and where its camera can look: the engine draws only the points that can
// come into view. Nearly half of the 120,801 points lie behind or beside the camera whatever the
// waves and the pointer do, and a software renderer spends a third of the sea's frame shading,
// clipping and setting up points; the kept ones are drawn in their own order, so every pixel is
// the same.
import { Box3, Frustum, Matrix4, PerspectiveCamera, SphereGeometry, Vector3 } from "three";

export const SEA_Y = -3.5;
export const SEA_GROUP_POSITION: readonly [number, number, number] = [2.5, SEA_Y, 6];
export const CAMERA_FOV = 45;
export const CAMERA_NEAR = 0.1;
export const CAMERA_FAR = 400;
export const CAMERA_HEIGHT = 7;
export const CAMERA_DISTANCE = 16;
export const LOOK_AT_DEPTH = 2;
export const PARALLAX = 0.35;
/** The camera's rise and its aim's sideways shift at a pointer at the window's edge. */
export const PARALLAX_RISE = 0.105;
export const PARALLAX_AIM = 0.175;
/** The sea's vertex stage: wave space is (13x + 6y, height, 25z) of the sphere, scaled. */
export const SEA_SCALE = 0.275;
export const WAVE_HEIGHT = 3;
export const CREST_CAP = 3;
export const REPEL_STRENGTH = 0.9;
export const ORB_DIP = 1.6;

/** The sea's points: the vertices (x y z each) of a sphere the vertex stage spreads into waves. */
export function seaSpherePositions(): Float32Array {
  const sphere = new SphereGeometry(4.2, 200, 600);
  const positions = (sphere.getAttribute("position").array as Float32Array).slice();
  sphere.dispose();
  return positions;
}

/** The noise is about −1..1; a tenth more covers its published form's overshoot. */
const NOISE_BOUND = 1.1;
/** Widening of the tested view (degrees each side): poses between the tested ones, and the points' own size. */
const MARGIN_DEG = 3;

/** The camera at a smoothed pointer (each axis −1..1), as the frame places it. */
export function placeSeaCamera(camera: PerspectiveCamera, px: number, py: number): void {
  camera.position.set(PARALLAX * px, CAMERA_HEIGHT + PARALLAX_RISE * py, CAMERA_DISTANCE);
  camera.lookAt(PARALLAX_AIM * px, 0, LOOK_AT_DEPTH);
  camera.updateMatrixWorld();
}

/**
 * The indices, in drawing order, of the sphere's vertices (`positions`, x y z each) that any wave,
 * pointer, dent or dip can bring into the view of a canvas of `aspect` (width / height). Each
 * vertex is taken as the box of every place the vertex stage can move it to; a box that lies wholly
 * outside the view seen from every pointer position is dropped.
 */
export function seaPointsInView(positions: Float32Array, aspect: number): Uint32Array {
  // Two octaves of noise, weighted 2 and 0.8; the crests are capped, the troughs are not.
  const lowest = -(2 + 0.8) * NOISE_BOUND * WAVE_HEIGHT;
  const highest = Math.min((2 + 0.8) * NOISE_BOUND * WAVE_HEIGHT, CREST_CAP);
  const [gx, gy, gz] = SEA_GROUP_POSITION;
  const yMin = gy + lowest * SEA_SCALE - ORB_DIP - REPEL_STRENGTH;
  const yMax = gy + highest * SEA_SCALE + REPEL_STRENGTH;

  const halfV = (CAMERA_FOV / 2) * (Math.PI / 180);
  const margin = MARGIN_DEG * (Math.PI / 180);
  const halfH = Math.atan(Math.tan(halfV) * Math.max(aspect, 1e-3));
  const wideFov = 2 * (halfV + margin) * (180 / Math.PI);
  const wideAspect = Math.tan(halfH + margin) / Math.tan(halfV + margin);
  const frusta: Frustum[] = [];
  const camera = new PerspectiveCamera(wideFov, wideAspect, CAMERA_NEAR, CAMERA_FAR);
  const m = new Matrix4();
  for (const px of [-1, 0, 1])
    for (const py of [-1, 0, 1]) {
      placeSeaCamera(camera, px, py);
      camera.updateProjectionMatrix();
      frusta.push(new Frustum().setFromProjectionMatrix(m.multiplyMatrices(camera.projectionMatrix, camera.matrixWorldInverse)));
    }

  const kept = new Uint32Array(positions.length / 3);
  let count = 0;
  const box = new Box3();
  const min = new Vector3();
  const max = new Vector3();
  for (let i = 0; i < kept.length; i++) {
    const x = positions[i * 3]!;
    const y = positions[i * 3 + 1]!;
    const z = positions[i * 3 + 2]!;
    const wx = gx + (13 * x + 6 * y) * SEA_SCALE;
    const wz = gz + 25 * z * SEA_SCALE;
    box.set(min.set(wx - REPEL_STRENGTH, yMin, wz - REPEL_STRENGTH), max.set(wx + REPEL_STRENGTH, yMax, wz + REPEL_STRENGTH));
    if (frusta.some((f) => f.intersectsBox(box))) kept[count++] = i;
  }
  return kept.slice(0, count);
}
