import type { Shape } from "./dictionaries";
import type { fr } from "./fr";

export const it: Shape<typeof fr> = {
  app: { name: "Quorvelle", devBuild: "" },
};
