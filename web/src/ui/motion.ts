// Motion presets (springs as stiffness / damping / mass) and a spring integrator for animations
// driven frame by frame.

export interface Spring {
  stiffness: number;
  damping: number;
  mass: number;
}

const spring = (stiffness: number, damping: number, mass: number) => ({ type: "spring" as const, stiffness, damping, mass });

export const motion = {
  springGentle: spring(380, 32, 0.9),
  springPanel: spring(460, 34, 0.7),
  springButton: spring(520, 30, 0.6),
  springSnap: spring(700, 40, 0.5),
  springBreathe: { ...spring(6, 4, 1.2), repeat: Infinity, repeatType: "mirror" as const },
  hoverLift: {
    y: -1.5,
    scale: 1.03,
    boxShadow: "inset 0 0 0 1px rgba(255,255,255,0.10), inset 0 0 14px rgba(255,255,255,0.05), 0 6px 18px rgba(0,0,0,0.35)",
  },
  hoverRise: { y: -2, scale: 1.01 },
  tapPress: { scale: 0.985, y: 0 },
  enterFrom: { opacity: 0, scale: 0.97, y: 8 },
  dropFrom: { opacity: 0, scale: 0.98, y: -6 },
  settled: { opacity: 1, scale: 1, y: 0 },
} as const;

export const shown = motion.settled;

/** A critically damped spring that settles in about `period` seconds. */
export function springFromPeriod(period: number, mass = 1): Spring {
  const omega = 5.83 / period;
  return { stiffness: omega * omega * mass, damping: 2 * omega * mass, mass };
}

export interface SpringState {
  value: number;
  velocity: number;
}

const MAX_DT = 0.25;
const SUB_STEP = 1 / 120;

/** Advances the state towards `target` by `dt` seconds (at most 0.25 s, in steps of at most 1/120 s). */
export function stepSpring(state: SpringState, target: number, s: Spring, dt: number): SpringState {
  let left = Math.min(MAX_DT, Math.max(0, dt));
  while (left > 1e-12) {
    const step = Math.min(SUB_STEP, left);
    const acceleration = (-s.stiffness * (state.value - target) - s.damping * state.velocity) / s.mass;
    state.velocity += acceleration * step;
    state.value += state.velocity * step;
    left -= step;
  }
  return state;
}
