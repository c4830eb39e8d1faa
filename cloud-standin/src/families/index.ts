// Routes of the catalogue's families (knowledge, tasks, dashboards, …), one module per family.
import type { Route } from "../router.js";

export const familyRoutes: Route[] = [];
