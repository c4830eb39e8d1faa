// The areas a user can ask their companions to work in; the first run offers them as a picker.
export type InterestIcon = "briefcase" | "code" | "palette" | "speech" | "building" | "wrench" | "bag" | "cap" | "heart" | "brain";

export interface Interest {
  id: string;
  label: string;
  icon: InterestIcon;
  category: "Use Cases";
  description: string;
}

const entry = (id: string, label: string, icon: InterestIcon, description: string): Interest => ({
  id,
  label,
  icon,
  category: "Use Cases",
  description,
});

export const INTERESTS: readonly Interest[] = [
  entry("business-ops", "Business & Operations", "briefcase", "Project management, email, scheduling, task automation"),
  entry("development-engineering", "Development & Engineering", "code", "Code review, DevOps, API integrations, system architecture"),
  entry("creative-content", "Creative & Content", "palette", "Writing, design, video, music, branding, social media"),
  entry("sales-marketing", "Sales & Marketing", "speech", "Lead gen, CRM, outreach, SEO, ad campaigns, copywriting"),
  entry("finance-legal", "Finance & Legal", "building", "Budgeting, invoicing, contracts, tax planning, compliance"),
  entry("real-estate", "Real Estate & Property", "wrench", "Property management, tenant relations, leases, maintenance"),
  entry("ecommerce-products", "Ecommerce & Products", "bag", "Inventory, marketplace selling, product sourcing, pricing"),
  entry("learning-research", "Learning & Research", "cap", "Online courses, studying, language learning, skill building"),
  entry("health-wellness", "Health & Wellness", "heart", "Fitness, nutrition, mindfulness, habit tracking, recovery"),
  entry("personal-life", "Personal Productivity", "brain", "Travel, family, journaling, side projects, daily planning"),
];

export function interestById(id: string): Interest | undefined {
  return INTERESTS.find((i) => i.id === id);
}
