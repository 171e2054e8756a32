export const fr = {
  app: { name: "Quorvelle", devBuild: "Version de développement" },
} as const;
