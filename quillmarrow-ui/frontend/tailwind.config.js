// Colours come from the theme's variables as plain hex or rgb values: Chromium 102
// knows neither oklch nor color-mix, so opacity modifiers use the <alpha-value>
// form only on the few channel variables below.
const v = (name) => `var(--${name})`;
export default {
  content: ["./index.html", "./src/**/*.{ts,tsx}"],
  darkMode: "class",
  theme: {
    extend: {
      fontFamily: { sans: ['"Inter Variable"', "sans-serif"] },
      borderRadius: { lg: "var(--radius)", md: "calc(var(--radius) - 2px)", sm: "calc(var(--radius) - 4px)" },
      colors: {
        background: v("background"),
        foreground: v("foreground"),
        card: { DEFAULT: v("card"), foreground: v("card-foreground") },
        popover: { DEFAULT: v("popover"), foreground: v("popover-foreground") },
        primary: { DEFAULT: v("primary"), solid: v("primary-solid"), foreground: v("primary-foreground"), "solid-foreground": v("primary-solid-foreground") },
        secondary: { DEFAULT: v("secondary"), foreground: v("secondary-foreground") },
        muted: { DEFAULT: v("muted"), foreground: v("muted-foreground") },
        accent: { DEFAULT: v("accent"), foreground: v("accent-foreground") },
        success: { DEFAULT: v("success"), foreground: v("success-foreground") },
        warning: { DEFAULT: v("warning"), foreground: v("warning-foreground") },
        destructive: { DEFAULT: v("destructive"), foreground: v("destructive-foreground") },
        failed: v("failed"),
        info: { DEFAULT: v("info"), foreground: v("info-foreground") },
        border: v("border"),
        input: v("input"),
        ring: v("ring"),
        received: v("traffic-received"),
        sent: v("traffic-sent"),
        sidebar: {
          DEFAULT: v("sidebar"), foreground: v("sidebar-foreground"),
          primary: v("sidebar-primary"), "primary-foreground": v("sidebar-primary-foreground"),
          accent: v("sidebar-accent"), "accent-foreground": v("sidebar-accent-foreground"),
          border: v("sidebar-border"),
        },
      },
    },
  },
  plugins: [],
};
